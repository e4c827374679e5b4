// The shell's commands as the local runtime's page calls them, through the
// page bridge of the real binary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/hotkey/global_hotkeys.h"
#include "platform/json/json_value.h"
#include "tests/e2e/shell/page_calls.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/platform/hotkey/hotkey_test_support.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;

TEST(CommandsEndToEnd, RuntimePageCallsCommandsThroughTheBridge) {
    ShellProcess shell("commands");
    PageCalls page(shell, {"[['desktop_runtime_profile', {}],"
                              " ['desktop_shell_set_zen_mode', {active: true}],"
                              " ['desktop_shell_set_zen_mode', {available: false, active: true}],"
                              " ['desktop_shell_preferences', {}],"
                              " ['desktop_shell_set_app_icon', {tier: ' PRO '}],"
                              " ['desktop_shell_set_app_icon', {tier: 'gold'}],"
                              " ['desktop_save_export', {data: 'x'}],"
                              " ['desktop_global_shortcut_clear', {}],"
                              " ['desktop_workspace_actionable', {}],"
                              " ['desktop_runtime_retry_remote', {}],"
                              " ['Desktop_runtime_profile', {}]]"});
    ASSERT_GT(shell.start(), 0);

    auto report = page.report(0, kStartLimit);
    ASSERT_TRUE(report) << shell.err();
    const platform::json::Value* results = &report->get("results");

    const std::string local_prefs = R"({"show_tray_icon":false,"tray_available":true,"runtime_profile":"local"})";
    const char* expected[] = {
        R"({"ok":true,"value":{"active_profile":"local","active_remote_server":null}})",
        R"({"ok":false,"error":"invalid args `available` for command `desktop_shell_set_zen_mode`: command )"
        R"(desktop_shell_set_zen_mode missing required key available"})",
        R"({"ok":true,"value":true})",
        nullptr,  // the preferences, below
        R"({"ok":true,"value":"pro"})",
        R"({"ok":true,"value":"standard"})",
        // A task command's argument error comes from its task.
        R"({"ok":false,"error":"invalid args `filename` for command `desktop_save_export`: command )"
        R"(desktop_save_export missing required key filename"})",
        // Nothing held: nothing to release and nothing written.
        R"({"ok":true,"value":{"binding":null,"registered":false,"startupError":null}})",
        R"({"ok":true,"value":null})",
        // Admitted only on the recovery page.
        R"({"ok":false,"error":"Command desktop_runtime_retry_remote not allowed by ACL"})",
        R"({"ok":false,"error":"Command Desktop_runtime_profile not allowed by ACL"})",
    };
    ASSERT_EQ(results->size(), std::size(expected)) << compact(*report);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const std::string want = expected[i] ? expected[i] : R"({"ok":true,"value":)" + local_prefs + "}";
        EXPECT_EQ(compact(results->element(i)), want) << "call " << i;
    }
    // The page's calls changed no setting.
    EXPECT_FALSE(std::filesystem::exists(shell.settings_file()));
}

std::string binding_json(const std::string& code) {
    return "{\n    \"code\": \"" + code +
           "\",\n    \"superKey\": false,\n    \"control\": true,\n    \"alt\": true,\n    \"shift\": false\n  }";
}

std::string status_answer(const std::string& code) {
    return R"({"ok":true,"value":{"binding":{"code":")" + code +
           R"(","superKey":false,"control":true,"alt":true,"shift":false},"registered":true,"startupError":null}})";
}

// The settings page changes the shortcut while another X client holds
// control+alt+J: that one is refused and the binding held before stays
// grabbed and saved; the locale is stored as the settings normalize it.
TEST(CommandsEndToEnd, ShortcutAndLocaleCommandsFromTheMainWindow) {
    platform::hotkey::GlobalHotkeys other;
    ASSERT_TRUE(other.register_combination(hotkey_test::control_alt(1, "KeyJ")).ok());

    ShellProcess shell("shortcut-commands");
    write_file(shell.settings_file(), settings_file_text("local", "null", "en", binding_json("KeyK")));
    const std::string j = "{code: 'KeyJ', superKey: false, control: true, alt: true, shift: false}";
    const std::string l = "{code: 'KeyL', superKey: false, control: true, alt: true, shift: false}";
    PageCalls page(shell, {"[['desktop_global_shortcut_preferences', {}],"
                              " ['desktop_global_shortcut_replace', {binding: " + j + "}],"
                              " ['desktop_global_shortcut_replace', {binding: [' k ', false, true, true, false]}],"
                              " ['desktop_global_shortcut_replace', {binding: [' k ', false, false, false, true]}],"
                              " ['desktop_global_shortcut_clear', {}],"
                              " ['desktop_global_shortcut_replace', {binding: " + l + "}],"
                              " ['desktop_global_shortcut_replace', {binding: " + j + "}],"
                              " ['desktop_global_shortcut_preferences', {}],"
                              " ['desktop_shell_set_locale', {locale: ' pt-PT '}],"
                              " ['desktop_shell_set_locale', {locale: 'tlh'}],"
                              " ['desktop_shell_set_locale', {locale: 'de_CH'}]]"});
    ASSERT_GT(shell.start(), 0);

    auto report = page.report(0, kStartLimit);
    ASSERT_TRUE(report) << shell.err();
    const platform::json::Value* results = &report->get("results");
    const std::string expected[] = {
        status_answer("KeyK"),
        R"({"ok":false,"error":"shortcut_conflict"})",
        // The held binding in another spelling: nothing to do.
        status_answer("KeyK"),
        R"({"ok":false,"error":"invalid_shortcut"})",
        R"({"ok":true,"value":{"binding":null,"registered":false,"startupError":null}})",
        status_answer("KeyL"),
        R"({"ok":false,"error":"shortcut_conflict"})",
        status_answer("KeyL"),
        R"({"ok":true,"value":"pt-BR"})",
        R"({"ok":true,"value":"en"})",
        R"({"ok":true,"value":"de"})",
    };
    ASSERT_EQ(results->size(), std::size(expected)) << compact(*results);
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(compact(results->element(i)), expected[i]) << "call " << i;
    EXPECT_EQ(read_file(shell.settings_file()), settings_file_text("local", "null", "de", binding_json("KeyL")));

    // control+alt+L survived the refused change: closing only hides the
    // window, and the shortcut brings it back.
    ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
    ASSERT_TRUE(wait_hidden("Lumovane", kEventLimit)) << shell.err();
    ASSERT_TRUE(run_command({"xdotool", "key", "ctrl+alt+l"}).has_value());
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit)) << shell.err();
    // control+alt+K was let go when L replaced it.
    EXPECT_TRUE(other.register_combination(hotkey_test::control_alt(2, "KeyK")).ok());
}

// The start-at-login entry and the clipboard through the window shell's own
// commands, which the local runtime's page is granted.
TEST(CommandsEndToEnd, StartAtLoginAndClipboardFromTheRuntimePage) {
    ShellProcess shell("autostart-clipboard");
    // Non-ASCII, a quote and a line break: what a page copies must arrive unchanged.
    const std::string text = "Grüße, 世界 — ✓ \"quoted\"\nsecond line 🙂";
    const std::string text_js = compact(platform::json::Value(text));
    PageCalls page(shell, {"[['plugin:autostart|enable', {}], ['plugin:autostart|is_enabled', {}],"
                           " ['plugin:clipboard-manager|write_text', {text: " + text_js + "}],"
                           " ['plugin:clipboard-manager|write_text', {}],"
                           " ['plugin:clipboard-manager|write_text', {text: 5}]]",
                           "[['plugin:autostart|disable', {}], ['plugin:autostart|is_enabled', {}],"
                           " ['plugin:autostart|disable', {}]]"});
    ASSERT_GT(shell.start(), 0);

    auto enabled = page.report(0, kStartLimit);
    ASSERT_TRUE(enabled) << shell.err();
    const char* while_enabled[] = {
        R"({"ok":true,"value":null})",
        R"({"ok":true,"value":true})",
        R"({"ok":true,"value":null})",
        R"({"ok":false,"error":"invalid args `text` for command `write_text`: command write_text missing required key text"})",
        R"({"ok":false,"error":"invalid args `text` for command `write_text`: expected a string"})",
    };
    const platform::json::Value& results = enabled->get("results");
    ASSERT_EQ(results.size(), std::size(while_enabled)) << compact(*enabled);
    for (std::size_t i = 0; i < std::size(while_enabled); ++i)
        EXPECT_EQ(compact(results.element(i)), while_enabled[i]) << "call " << i;

    // The entry lives under the test's own configuration home.
    const auto entry = shell.root() / "config" / "autostart" / "Lumovane.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry));
    const std::string program = std::filesystem::canonical(std::string(LUMOVANE_BINARY_DIR) + "/lumovane-desktop");
    EXPECT_EQ(read_file(entry), "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Lumovane\n"
                                "Comment=Lumovanestartup script\nExec=" + program + " --lumovane-autostart\n"
                                "StartupNotify=false\nTerminal=false");
    EXPECT_TRUE(run_command({"desktop-file-validate", entry.string()}).has_value())
        << run_command({"sh", "-c", "desktop-file-validate '" + entry.string() + "'; true"}).value_or("");
    // The failed writes left the first text in place.
    EXPECT_EQ(run_command({"xclip", "-o", "-selection", "clipboard"}), std::optional<std::string>(text));

    page.open_stage(1);
    auto disabled = page.report(1, kEventLimit);
    ASSERT_TRUE(disabled) << shell.err();
    EXPECT_EQ(compact(disabled->get("results")),
              R"([{"ok":true,"value":null},{"ok":true,"value":false},{"ok":true,"value":null}])");
    EXPECT_FALSE(std::filesystem::exists(entry));
}

// The release notes are answered once the opener has exited, with what it
// reported: a stand-in opener on the search path records each address it is
// given and fails for one of them.
TEST(CommandsEndToEnd, ReleaseNotesAnswerWhatTheOpenerDid) {
    ShellProcess shell("release-notes");
    const std::filesystem::path bin = shell.root() / "bin";
    const std::filesystem::path opened = shell.root() / "opened.txt";
    write_file(bin / "xdg-open", "#!/bin/sh\nsleep 0.3\necho \"$1\" >> '" + opened.string() +
                                     "'\ncase \"$1\" in *broken*) exit 4;; esac\nexit 0\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    shell.set_env("PATH", bin.string() + ":" + std::getenv("PATH"));
    PageCalls page(shell, {"[['desktop_update_open_release_notes', {url: 'https://lumovane.com/r/1.6.0'}],"
                           " ['desktop_update_open_release_notes', {url: 'https://lumovane.com/r/broken'}],"
                           " ['desktop_update_open_release_notes', {url: 'http://lumovane.com/r/1.6.0'}]]"});
    ASSERT_GT(shell.start(), 0);

    auto report = page.report(0, kStartLimit);
    ASSERT_TRUE(report) << shell.err();
    EXPECT_EQ(compact(report->get("results")),
              R"([{"ok":true,"value":null},{"ok":false,"error":"external opener exited unsuccessfully"},)"
              R"({"ok":false,"error":"Release notes URL must use HTTPS."}])");
    EXPECT_EQ(read_file(opened), "https://lumovane.com/r/1.6.0\nhttps://lumovane.com/r/broken\n");
}

}  // namespace
}  // namespace lumovane::testing
