// The shell's commands as the local runtime's page calls them, through the
// page bridge of the real binary.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/hotkey/global_hotkeys.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "tests/hotkey/hotkey_test_support.h"
#include "tests/shell_e2e/shell_process.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;

// The page calls each command once, in order, and sends what each call
// answered to the fixture runtime as one JSON array in a query:
// [{"ok": true, "value": ...} | {"ok": false, "error": "..."}].
std::string page_script(const std::string& calls) {
    return "if (location.pathname === '/') { (async () => { const calls = " + calls +
           "; const results = [];"
           " for (const [name, args] of calls) {"
           "  try { results.push({ok: true, value: await window.__lumovaneIpc.invoke(name, args)}); }"
           "  catch (e) { results.push({ok: false, error: e}); } }"
           " fetch('/report?' + encodeURIComponent(JSON.stringify(results))); })(); }";
}

std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string compact(const platform::json::Value& value) {
    platform::json::Writer writer(platform::json::Style::Compact);
    writer.value(value);
    return writer.take();
}

// The answers the page reported, once it has.
std::optional<platform::json::Value> wait_for_report(const ShellProcess& shell, const std::filesystem::path& requests) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string log = read_file(requests);
        if (auto at = log.find("/report?"); at != std::string::npos && log.find('\n', at) != std::string::npos) {
            const std::string report = percent_decode(log.substr(at + 8, log.find('\n', at) - at - 8));
            auto results = platform::json::parse(report);
            EXPECT_TRUE(results.ok()) << results.error() << "\n" << report;
            if (!results) return std::nullopt;
            return std::move(results).value();
        }
        std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "no report from the page: " << shell.err();
    return std::nullopt;
}

TEST(CommandsEndToEnd, RuntimePageCallsCommandsThroughTheBridge) {
    ShellProcess shell("commands");
    const auto requests = shell.root() / "requests.txt";
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT",
                  page_script("[['desktop_runtime_profile', {}],"
                              " ['desktop_shell_set_zen_mode', {active: true}],"
                              " ['desktop_shell_set_zen_mode', {available: false, active: true}],"
                              " ['desktop_shell_preferences', {}],"
                              " ['desktop_shell_set_app_icon', {tier: ' PRO '}],"
                              " ['desktop_shell_set_app_icon', {tier: 'gold'}],"
                              " ['desktop_save_export', {data: 'x'}],"
                              " ['desktop_global_shortcut_clear', {}],"
                              " ['desktop_workspace_actionable', {}],"
                              " ['desktop_runtime_retry_remote', {}],"
                              " ['Desktop_runtime_profile', {}]]"));
    ASSERT_GT(shell.start(), 0);

    auto results = wait_for_report(shell, requests);
    ASSERT_TRUE(results.has_value()) << shell.err();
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
    ASSERT_EQ(results->size(), std::size(expected)) << compact(*results);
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
    const auto requests = shell.root() / "requests.txt";
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    const std::string j = "{code: 'KeyJ', superKey: false, control: true, alt: true, shift: false}";
    const std::string l = "{code: 'KeyL', superKey: false, control: true, alt: true, shift: false}";
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT",
                  page_script("[['desktop_global_shortcut_preferences', {}],"
                              " ['desktop_global_shortcut_replace', {binding: " + j + "}],"
                              " ['desktop_global_shortcut_replace', {binding: [' k ', false, true, true, false]}],"
                              " ['desktop_global_shortcut_replace', {binding: [' k ', false, false, false, true]}],"
                              " ['desktop_global_shortcut_clear', {}],"
                              " ['desktop_global_shortcut_replace', {binding: " + l + "}],"
                              " ['desktop_global_shortcut_replace', {binding: " + j + "}],"
                              " ['desktop_global_shortcut_preferences', {}],"
                              " ['desktop_shell_set_locale', {locale: ' pt-PT '}],"
                              " ['desktop_shell_set_locale', {locale: 'tlh'}],"
                              " ['desktop_shell_set_locale', {locale: 'de_CH'}]]"));
    ASSERT_GT(shell.start(), 0);

    auto results = wait_for_report(shell, requests);
    ASSERT_TRUE(results.has_value()) << shell.err();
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
    ASSERT_TRUE(wait_hidden("Lumovane", 10s)) << shell.err();
    ASSERT_TRUE(run_command({"xdotool", "key", "ctrl+alt+l"}).has_value());
    EXPECT_TRUE(wait_viewable("Lumovane", 10s)) << shell.err();
    // control+alt+K was let go when L replaced it.
    EXPECT_TRUE(other.register_combination(hotkey_test::control_alt(2, "KeyK")).ok());
}

}  // namespace
}  // namespace lumovane::testing
