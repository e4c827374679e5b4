// Replace and clear against the real X server of the test session: another
// X client holding a combination is a conflict that leaves the old binding
// grabbed and saved; a successful change releases the old grab.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/hotkey/global_hotkeys.h"
#include "src/shortcut/shortcut_change.h"
#include "tests/platform/hotkey/hotkey_test_support.h"
#include "tests/settings/settings_test_support.h"

namespace lumovane {
namespace {

using hotkey_test::control_alt;
using hotkey_test::Event;
using hotkey_test::kPressed;
using hotkey_test::kReleased;
using hotkey_test::press_keys;
using hotkey_test::Recorder;
using platform::hotkey::GlobalHotkeys;

const DesktopGlobalShortcutBinding kK{"KeyK", false, true, true, false};
const DesktopGlobalShortcutBinding kJ{"KeyJ", false, true, true, false};
const DesktopGlobalShortcutBinding kL{"KeyL", false, true, true, false};

uint32_t id_of(const DesktopGlobalShortcutBinding& binding) { return resolve_shortcut_binding(binding)->id; }

std::optional<DesktopGlobalShortcutBinding> saved(const std::filesystem::path& dir) {
    auto config = load_desktop_runtime_config(dir);
    EXPECT_TRUE(config.ok()) << config.error();
    return config ? config->global_shortcut : std::nullopt;
}

TEST(GlobalShortcutX11, AnotherClientsGrabIsAConflictAndTheOldBindingStays) {
    testing::TempDir tmp;
    Recorder recorder;  // outlives the service's thread
    auto service = build_global_shortcut_plugin();
    service->set_handler([&recorder](uint32_t id, bool pressed) { recorder.record(id, pressed); });
    auto operations = global_shortcut_operations(service.get(), tmp.path());
    DesktopGlobalShortcutState state;

    GlobalHotkeys other;  // its own X connection: another program
    ASSERT_TRUE(other.register_combination(control_alt(1, "KeyJ")).ok());

    ASSERT_TRUE(replace_global_shortcut(state, operations, kK).ok());
    auto refused = replace_global_shortcut(state, operations, kJ);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "shortcut_conflict");
    EXPECT_EQ(saved(tmp.path()), kK);
    EXPECT_EQ(global_shortcut_status(state).binding, kK);
    // Still grabbed: the press reaches this service, not nobody.
    press_keys({"ctrl+alt+k"});
    EXPECT_EQ(recorder.wait_for(2), (std::vector<Event>{{id_of(kK), kPressed}, {id_of(kK), kReleased}}));

    // A change that succeeds lets go of the old combination...
    ASSERT_TRUE(replace_global_shortcut(state, operations, kL).ok());
    EXPECT_EQ(saved(tmp.path()), kL);
    EXPECT_TRUE(other.register_combination(control_alt(2, "KeyK")).ok());
    // ...and clearing of the new one.
    ASSERT_TRUE(clear_global_shortcut(state, operations).ok());
    EXPECT_EQ(saved(tmp.path()), std::nullopt);
    EXPECT_TRUE(other.register_combination(control_alt(3, "KeyL")).ok());
}

}  // namespace
}  // namespace lumovane
