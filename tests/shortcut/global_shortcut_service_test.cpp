/*
 * Runs the global shortcut service against the real desktop: a binding is resolved to a
 * combination with an id, registered, and simulated key presses must come back to the handler
 * under that id. Registration needs an X display, so the first two tests depend on one. The last
 * test only parses key names and looks up their keysyms.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/hotkey/key_codes.h"
#include "src/shortcut/shortcut_service.h"
#include "tests/platform/hotkey/hotkey_test_support.h"

namespace {

using hotkey_test::Event;
using hotkey_test::kPressed;
using hotkey_test::kReleased;
using hotkey_test::press_keys;
using hotkey_test::Recorder;
using lumovane::DesktopGlobalShortcutBinding;

TEST(GlobalShortcutService, ResolvedBindingReachesTheHandlerWithItsId) {
    // The flags are super, control, alt, shift, so this is control+alt+K; the spaces around the
    // code are trimmed when it is resolved.
    DesktopGlobalShortcutBinding binding{" KeyK ", false, true, true, false};
    auto resolved = lumovane::resolve_shortcut_binding(binding);
    ASSERT_TRUE(resolved);
    auto service = lumovane::build_global_shortcut_plugin();
    Recorder recorder;
    // Set before registering, so a handler is in place by the time the first press can arrive.
    service->set_handler([&recorder](uint32_t id, bool pressed) { recorder.record(id, pressed); });
    auto registered = service->register_shortcut(*resolved);
    ASSERT_TRUE(registered.ok()) << registered.error();

    press_keys({"ctrl+alt+k"});
    // One keystroke gives two events, the press and then the release, both with the resolved id.
    EXPECT_EQ(recorder.wait_for(2), (std::vector<Event>{{resolved->id, kPressed}, {resolved->id, kReleased}}));

    auto unregistered = service->unregister_shortcut(*resolved);
    EXPECT_TRUE(unregistered.ok()) << unregistered.error();
    // Releasing is not repeatable: once the combination is no longer held, a second release
    // reports an error.
    EXPECT_FALSE(service->unregister_shortcut(*resolved).ok());
}

TEST(GlobalShortcutService, SecondProgramHoldingTheShortcutIsARefusal) {
    auto resolved = lumovane::resolve_shortcut_binding({"F7", true, false, false, true});
    ASSERT_TRUE(resolved);
    auto holder = lumovane::build_global_shortcut_plugin();
    // A second service instance plays the other program. The first must already hold the
    // combination, otherwise this one would get it.
    auto other = lumovane::build_global_shortcut_plugin();
    ASSERT_TRUE(holder->register_shortcut(*resolved).ok());
    auto refused = other->register_shortcut(*resolved);
    ASSERT_FALSE(refused.ok());
    // The message names the combination with its modifiers in the fixed order, shift before super.
    EXPECT_NE(refused.error().find("shift+super+F7"), std::string::npos) << refused.error();
}

// Every key the accelerator parser can name is one the backend can grab.
TEST(GlobalShortcutService, EveryParsedKeyHasAKeysym) {
    std::vector<std::string> keys;
    for (char c = 'a'; c <= 'z'; ++c) keys.push_back(std::string(1, c));
    for (char c = '0'; c <= '9'; ++c) keys.push_back(std::string(1, c));
    // F24 is the last function key; F25 does not resolve.
    for (int n = 1; n <= 24; ++n) keys.push_back("F" + std::to_string(n));
    for (char c = '0'; c <= '9'; ++c) keys.push_back(std::string("Numpad") + c);
    // Code names come first, then the characters and short spellings accepted for them. The plus
    // key is spelled as a word because + separates the parts.
    for (const char* name :
         {"Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "Minus", "Period", "Quote",
          "Semicolon", "Slash", "Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End", "Home",
          "Insert", "PageDown", "PageUp", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "NumLock",
          "NumpadAdd", "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadMultiply",
          "NumpadSubtract", "Escape", "PrintScreen", "ScrollLock", "Pause", "AudioVolumeDown", "AudioVolumeUp",
          "AudioVolumeMute", "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "ContextMenu",
          "`", "\\", "[", "]", ",", "=", "-", ".", "'", ";", "/", "esc", "up", "pgdn", "plus"})
        keys.push_back(name);
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        // Parsed directly, since resolve_shortcut_binding refuses keys such as Enter, Space and
        // the arrows.
        auto parsed = lumovane::parse_accelerator("control+" + key);
        ASSERT_TRUE(parsed);
        // Looks up the code the parser produced, not the spelling in the list: "k" is looked up as
        // KeyK. A key without a keysym is reported and the loop goes on, whereas one that does not
        // parse ends the test.
        EXPECT_TRUE(platform::hotkey::keysym_for_code(parsed->binding.code)) << parsed->binding.code;
    }
}

}  // namespace
