// The shell's commands as the local runtime's page calls them, through the
// page bridge of the real binary.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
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

    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (report.empty() && std::chrono::steady_clock::now() < deadline) {
        const std::string log = read_file(requests);
        if (auto at = log.find("/report?"); at != std::string::npos && log.find('\n', at) != std::string::npos)
            report = percent_decode(log.substr(at + 8, log.find('\n', at) - at - 8));
        else
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(report.empty()) << shell.err();
    auto results = platform::json::parse(report);
    ASSERT_TRUE(results.ok()) << results.error() << "\n" << report;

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
    ASSERT_EQ(results->size(), std::size(expected)) << report;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const std::string want = expected[i] ? expected[i] : R"({"ok":true,"value":)" + local_prefs + "}";
        EXPECT_EQ(compact(results->element(i)), want) << "call " << i;
    }
    // The page's calls changed no setting.
    EXPECT_FALSE(std::filesystem::exists(shell.settings_file()));
}

}  // namespace
}  // namespace lumovane::testing
