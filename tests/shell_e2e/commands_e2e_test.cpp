// The shell's commands as the local runtime's page calls them, through the
// page bridge of the real binary.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/shell_e2e/page_calls.h"
#include "tests/shell_e2e/shell_process.h"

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

    auto report = page.report(0, 60s);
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
        R"({"ok":false,"error":"command desktop_global_shortcut_clear is not available in this desktop build"})",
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

    auto enabled = page.report(0, 60s);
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
    auto disabled = page.report(1, 30s);
    ASSERT_TRUE(disabled) << shell.err();
    EXPECT_EQ(compact(disabled->get("results")),
              R"([{"ok":true,"value":null},{"ok":true,"value":false},{"ok":true,"value":null}])");
    EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace lumovane::testing
