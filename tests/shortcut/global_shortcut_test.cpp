// The global shortcut's rules without a display: which bindings resolve to
// which combination, and how a replace or a clear registers, saves and rolls
// back, with a recording desktop in front of a real settings file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/json_writer.h"
#include "src/shortcut/shortcut_change.h"
#include "src/shortcut/shortcut_commands.h"
#include "src/shortcut/shortcut_setting.h"
#include "tests/settings/settings_test_support.h"

namespace lumovane {
namespace {

using Binding = DesktopGlobalShortcutBinding;
using Calls = std::vector<std::string>;

// Fields in the stored order: code, superKey, control, alt, shift.
TEST(ShortcutBinding, ResolvedCombinationAndNormalizedBinding) {
    struct Case {
        Binding binding;
        std::optional<std::string> accelerator;  // none: invalid
        Binding normalized;
    } cases[] = {
        // Shift alone, or no modifier, is no global shortcut.
        {{"KeyK", false, false, false, false}, std::nullopt, {}},
        {{"KeyK", false, false, false, true}, std::nullopt, {}},
        // Keys every application needs, in any spelling.
        {{"Enter", false, true, false, false}, std::nullopt, {}},
        {{"return", false, true, false, false}, std::nullopt, {}},
        {{"Space", false, false, true, false}, std::nullopt, {}},
        {{" space ", true, false, false, true}, std::nullopt, {}},
        {{"ArrowUp", false, true, true, false}, std::nullopt, {}},
        {{"ArrowDown", true, false, false, false}, std::nullopt, {}},
        {{"ArrowLeft", false, true, false, true}, std::nullopt, {}},
        {{"right", false, false, true, false}, std::nullopt, {}},
        // Text that is no key, or two keys.
        {{"", false, true, false, false}, std::nullopt, {}},
        {{"NoSuchKey", false, true, false, false}, std::nullopt, {}},
        {{"K+L", false, true, false, false}, std::nullopt, {}},
        {{"F25", false, true, false, false}, std::nullopt, {}},
        {{"control+", false, true, false, false}, std::nullopt, {}},
        // Modifiers in the fixed order shift, control, alt, super.
        {{"KeyK", true, true, true, true}, "shift+control+alt+super+KeyK", {"KeyK", true, true, true, true}},
        {{"KeyK", false, true, true, false}, "control+alt+KeyK", {"KeyK", false, true, true, false}},
        {{"F7", true, false, false, true}, "shift+super+F7", {"F7", true, false, false, true}},
        // The code is trimmed and written as its code value.
        {{" KeyA ", false, true, false, false}, "control+KeyA", {"KeyA", false, true, false, false}},
        {{" k ", false, false, true, true}, "shift+alt+KeyK", {"KeyK", false, false, true, true}},
        {{"5", true, false, false, false}, "super+Digit5", {"Digit5", true, false, false, false}},
        {{"`", false, true, false, false}, "control+Backquote", {"Backquote", false, true, false, false}},
        {{"NumpadEnter", false, true, false, false}, "control+NumpadEnter",
         {"NumpadEnter", false, true, false, false}},
        // Modifier names inside the code add their modifiers.
        {{"shift+KeyA", false, true, false, false}, "shift+control+KeyA", {"KeyA", false, true, false, true}},
        {{"Super+Alt+KeyA", false, true, false, false}, "control+alt+super+KeyA", {"KeyA", true, true, true, false}},
        {{"control+KeyA", false, true, false, false}, "control+KeyA", {"KeyA", false, true, false, false}},
        // ...but cannot stand in for the one modifier the flags must carry.
        {{"control+KeyA", false, false, false, true}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code '" + c.binding.code + "'");
        auto resolved = resolve_shortcut_binding(c.binding);
        ASSERT_EQ(resolved.has_value(), c.accelerator.has_value());
        if (!resolved) continue;
        EXPECT_EQ(resolved->accelerator, *c.accelerator);
        EXPECT_EQ(resolved->binding, c.normalized);
        // The identifier belongs to the combination, not to its spelling.
        auto again = resolve_shortcut_binding(resolved->binding);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->id, resolved->id);
    }
    auto control_k = resolve_shortcut_binding({"KeyK", false, true, false, false});
    auto alt_k = resolve_shortcut_binding({"KeyK", false, false, true, false});
    auto control_l = resolve_shortcut_binding({"KeyL", false, true, false, false});
    ASSERT_TRUE(control_k && alt_k && control_l);
    EXPECT_NE(control_k->id, alt_k->id);
    EXPECT_NE(control_k->id, control_l->id);
}

const Binding kK{"KeyK", false, true, true, false};
const Binding kL{"KeyL", false, true, true, false};
const Binding kOnlyShift{"KeyL", false, false, false, true};
const Binding kKSpelledOtherwise{" k ", false, true, true, false};
const char* const kAcceleratorK = "control+alt+KeyK";
const char* const kAcceleratorL = "control+alt+KeyL";

// The desktop as the operations see it: the grabs it holds, with refusals
// chosen per accelerator, and the settings file in a temporary directory
// whose n-th save may be made to fail.
class FakeDesktop {
public:
    explicit FakeDesktop(std::filesystem::path dir) : dir_(std::move(dir)) {}

    std::set<std::string> refuse_register;
    std::set<std::string> refuse_unregister;
    std::vector<bool> failing_saves;  // by call number
    std::set<std::string> grabs;
    Calls calls;

    GlobalShortcutOperations operations() {
        GlobalShortcutOperations ops;
        ops.register_shortcut = [this](const ResolvedShortcut& s) -> platform::Status {
            calls.push_back("register " + s.accelerator);
            if (refuse_register.count(s.accelerator) || grabs.count(s.accelerator))
                return platform::make_error("taken");
            grabs.insert(s.accelerator);
            return {};
        };
        ops.unregister_shortcut = [this](const ResolvedShortcut& s) -> platform::Status {
            calls.push_back("unregister " + s.accelerator);
            if (refuse_unregister.count(s.accelerator) || !grabs.count(s.accelerator))
                return platform::make_error("refused");
            grabs.erase(s.accelerator);
            return {};
        };
        ops.save_setting = [this](const std::optional<Binding>& b) -> platform::Status {
            calls.push_back("save " + (b ? b->code : std::string("null")));
            const std::size_t n = saves_++;
            if (n < failing_saves.size() && failing_saves[n]) return platform::make_error("disk full");
            return save_global_shortcut_setting(dir_, b);
        };
        return ops;
    }

private:
    std::filesystem::path dir_;
    std::size_t saves_ = 0;
};

// A refusal's text, which must be the code of its kind; a status as JSON.
std::string answer_text(const platform::Result<GlobalShortcutStatus>& answer) {
    if (!answer) {
        const auto kind = answer.error_value().kind_as<ShortcutError>();
        EXPECT_TRUE(kind && shortcut_error_code(*kind) == answer.error()) << answer.error();
        return answer.error();
    }
    platform::json::Writer writer(platform::json::Style::Compact);
    writer.value(global_shortcut_status_json(*answer));
    return writer.take();
}

std::string status_text(const std::optional<Binding>& binding) {
    return answer_text(GlobalShortcutStatus{binding, std::nullopt});
}

class ShortcutOperations : public ::testing::Test {
protected:
    std::filesystem::path dir() const { return tmp_.path() / "data"; }
    std::filesystem::path file() const { return dir() / "desktop-runtime.json"; }

    // A settings file with another member set, so a save that drops the
    // rest of the file shows.
    void write_settings(const std::optional<Binding>& binding) {
        DesktopRuntimeConfig config;
        config.locale = Locale::De;
        config.global_shortcut = binding;
        ASSERT_TRUE(save_desktop_runtime_config(dir(), config).ok());
    }
    // The saved binding; the other member must have survived.
    std::optional<Binding> saved_binding() {
        auto config = load_desktop_runtime_config(dir());
        EXPECT_TRUE(config.ok()) << config.error();
        if (!config) return std::nullopt;
        EXPECT_EQ(config->locale, Locale::De);
        return config->global_shortcut;
    }

    testing::TempDir tmp_;
};

TEST_F(ShortcutOperations, ReplaceRegistersSavesReleasesOrRollsBack) {
    struct Case {
        const char* name;
        std::optional<Binding> held;  // registered, saved and in the state at the start
        const char* startup_error;    // in the state at the start
        Binding replacement;
        std::set<std::string> refuse_register;
        std::set<std::string> refuse_unregister;
        std::vector<bool> failing_saves;
        std::string answer;
        Calls calls;
        std::optional<Binding> saved;     // afterwards
        std::set<std::string> grabs;   // afterwards
        std::optional<Binding> state;  // afterwards; the start-up error is always reset or none
    } cases[] = {
        {"invalid binding", kK, nullptr, kOnlyShift, {}, {}, {}, "invalid_shortcut", {}, kK, {kAcceleratorK}, kK},
        {"the held binding in another spelling", kK, nullptr, kKSpelledOtherwise, {}, {}, {}, status_text(kK), {},
         kK, {kAcceleratorK}, kK},
        {"first binding after a failed start", std::nullopt, "shortcut_conflict", kL, {}, {}, {}, status_text(kL),
         {"register control+alt+KeyL", "save KeyL"}, kL, {kAcceleratorL}, kL},
        {"another binding", kK, nullptr, kL, {}, {}, {}, status_text(kL),
         {"register control+alt+KeyL", "save KeyL", "unregister control+alt+KeyK"}, kL, {kAcceleratorL}, kL},
        {"the desktop refuses the new one", kK, nullptr, kL, {kAcceleratorL}, {}, {}, "shortcut_conflict",
         {"register control+alt+KeyL"}, kK, {kAcceleratorK}, kK},
        {"the new one cannot be saved", kK, nullptr, kL, {}, {}, {true}, "shortcut_persistence_failed",
         {"register control+alt+KeyL", "save KeyL", "unregister control+alt+KeyL"}, kK, {kAcceleratorK}, kK},
        {"the old one cannot be released", kK, nullptr, kL, {}, {kAcceleratorK}, {}, "shortcut_unregister_failed",
         {"register control+alt+KeyL", "save KeyL", "unregister control+alt+KeyK", "unregister control+alt+KeyL",
          "save KeyK"},
         kK, {kAcceleratorK}, kK},
        // A rollback's own failure is ignored: the answer stays the code and
        // the file keeps what the failed step wrote.
        {"release and its rollback save fail", kK, nullptr, kL, {}, {kAcceleratorK}, {false, true},
         "shortcut_unregister_failed",
         {"register control+alt+KeyL", "save KeyL", "unregister control+alt+KeyK", "unregister control+alt+KeyL",
          "save KeyK"},
         kL, {kAcceleratorK}, kK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(c.held);
        FakeDesktop desktop(dir());
        if (c.held) desktop.grabs.insert(resolve_shortcut_binding(*c.held)->accelerator);
        desktop.refuse_register = c.refuse_register;
        desktop.refuse_unregister = c.refuse_unregister;
        desktop.failing_saves = c.failing_saves;
        DesktopGlobalShortcutState state;
        state.status.replace({c.held, c.startup_error ? std::optional<std::string>(c.startup_error) : std::nullopt});

        EXPECT_EQ(answer_text(replace_global_shortcut(state, desktop.operations(), c.replacement)), c.answer);
        EXPECT_EQ(desktop.calls, c.calls);
        EXPECT_EQ(saved_binding(), c.saved);
        EXPECT_EQ(desktop.grabs, c.grabs);
        EXPECT_EQ(answer_text(global_shortcut_status(state)), status_text(c.state));
    }
}

TEST_F(ShortcutOperations, ClearReleasesForgetsOrRollsBack) {
    struct Case {
        const char* name;
        std::optional<Binding> held;
        const char* startup_error;
        std::set<std::string> refuse_unregister;
        std::vector<bool> failing_saves;
        std::string answer;
        Calls calls;
        std::optional<Binding> saved;
        std::set<std::string> grabs;
        std::optional<Binding> state;
    } cases[] = {
        {"nothing held after a failed start", std::nullopt, "shortcut_conflict", {}, {}, status_text(std::nullopt),
         {}, std::nullopt, {}, std::nullopt},
        {"held", kK, nullptr, {}, {}, status_text(std::nullopt),
         {"unregister control+alt+KeyK", "save null"}, std::nullopt, {}, std::nullopt},
        {"the desktop refuses the release", kK, nullptr, {kAcceleratorK}, {}, "shortcut_unregister_failed",
         {"unregister control+alt+KeyK"}, kK, {kAcceleratorK}, kK},
        {"null cannot be saved", kK, nullptr, {}, {true}, "shortcut_persistence_failed",
         {"unregister control+alt+KeyK", "save null", "register control+alt+KeyK", "save KeyK"}, kK,
         {kAcceleratorK}, kK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_settings(c.held);
        const std::string before = testing::read_file(file());
        FakeDesktop desktop(dir());
        if (c.held) desktop.grabs.insert(resolve_shortcut_binding(*c.held)->accelerator);
        desktop.refuse_unregister = c.refuse_unregister;
        desktop.failing_saves = c.failing_saves;
        DesktopGlobalShortcutState state;
        state.status.replace({c.held, c.startup_error ? std::optional<std::string>(c.startup_error) : std::nullopt});

        EXPECT_EQ(answer_text(clear_global_shortcut(state, desktop.operations())), c.answer);
        EXPECT_EQ(desktop.calls, c.calls);
        EXPECT_EQ(saved_binding(), c.saved);
        if (desktop.calls.empty()) {
            EXPECT_EQ(testing::read_file(file()), before) << "nothing to write";
        }
        EXPECT_EQ(desktop.grabs, c.grabs);
        EXPECT_EQ(answer_text(global_shortcut_status(state)), status_text(c.state));
    }
}

// Real settings failures, not injected ones: the file is left byte for byte.
TEST_F(ShortcutOperations, UnreadableSettingsAreAPersistenceFailureAndStayAsTheyWere) {
    const std::string broken = R"({"active_profile":"moon"})";
    std::filesystem::create_directories(dir());
    testing::write_file(file(), broken);
    FakeDesktop desktop(dir());
    desktop.grabs.insert(kAcceleratorK);
    DesktopGlobalShortcutState state;
    state.status.replace({kK, std::nullopt});

    EXPECT_EQ(answer_text(replace_global_shortcut(state, desktop.operations(), kL)), "shortcut_persistence_failed");
    EXPECT_EQ(answer_text(clear_global_shortcut(state, desktop.operations())), "shortcut_persistence_failed");
    EXPECT_EQ(testing::read_file(file()), broken);
    EXPECT_EQ(desktop.grabs, std::set<std::string>{kAcceleratorK});
    EXPECT_EQ(answer_text(global_shortcut_status(state)), status_text(kK));
}

class NoDisplay {
public:
    NoDisplay() {
        if (const char* old = std::getenv("DISPLAY")) saved_ = old;
        ::unsetenv("DISPLAY");
    }
    ~NoDisplay() {
        if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
    }
    NoDisplay(const NoDisplay&) = delete;
    NoDisplay& operator=(const NoDisplay&) = delete;

private:
    std::optional<std::string> saved_;
};

// A session without an X display (Wayland without XWayland) cannot grab keys:
// the service says why, and the command's answer is the refusal code.
TEST_F(ShortcutOperations, WithoutAnXDisplayRegistrationFailsClearly) {
    NoDisplay no_display;
    write_settings(std::nullopt);
    auto service = build_global_shortcut_plugin();
    auto registered = service->register_shortcut(*resolve_shortcut_binding(kK));
    ASSERT_FALSE(registered.ok());
    EXPECT_EQ(registered.error(), "no X display for global shortcuts: DISPLAY is not set");

    DesktopGlobalShortcutState state;
    auto answer = replace_global_shortcut(state, global_shortcut_operations(service.get(), dir()), kK);
    EXPECT_EQ(answer_text(answer), "shortcut_conflict");
    EXPECT_EQ(saved_binding(), std::nullopt);
    EXPECT_EQ(answer_text(global_shortcut_status(state)), status_text(std::nullopt));
}

// Two quick presses of the held combination: the second toggle starts only
// once the first has ended, though the first waits; releases, other
// combinations and a press while nothing is held queue nothing.
TEST(ShortcutToggles, PressesToggleOneAtATimeInTheOrderPressed) {
    DesktopGlobalShortcutState state;
    auto held = resolve_shortcut_binding(kK);
    ASSERT_TRUE(held);
    auto other = resolve_shortcut_binding({"KeyL", false, true, true, false});
    ASSERT_TRUE(other);
    EXPECT_FALSE(queue_global_shortcut_toggle(state, held->id, true, [] { ADD_FAILURE() << "nothing is held"; }));
    state.status.lock()->binding = held->binding;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool first_may_end = false;
    auto record = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    };
    ASSERT_TRUE(queue_global_shortcut_toggle(state, held->id, true, [&] {
        record("first start");
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return first_may_end; });
        events.push_back("first end");
    }));
    EXPECT_FALSE(queue_global_shortcut_toggle(state, held->id, false, [&] { record("release"); }));
    EXPECT_FALSE(queue_global_shortcut_toggle(state, other->id, true, [&] { record("other"); }));
    ASSERT_TRUE(queue_global_shortcut_toggle(state, held->id, true, [&] { record("second"); }));
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return !events.empty(); });
    }
    // Time for a second toggle that did not wait its turn to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, std::vector<std::string>{"first start"});
        first_may_end = true;
        changed.notify_all();
    }
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() == 3; });
    EXPECT_EQ(events, (std::vector<std::string>{"first start", "first end", "second"}));
}

}  // namespace
}  // namespace lumovane
