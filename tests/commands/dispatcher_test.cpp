// The dispatcher under waiting task commands: a page keeps as many export
// dialogs open as the run time has short-task workers (the dialog replaced
// by a test runner that holds its answers), and another task command and a
// 10 ms timer still answer at once; the exports then answer from their
// dialogs' answers.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/oneshot.h"
#include "platform/async/runtime.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "platform/shell/app.h"
#include "platform/shell/dialog.h"
#include "src/commands/command_dispatcher.h"
#include "src/state/app_state.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"

namespace fs = std::filesystem;
using namespace platform::shell;
namespace json = platform::json;
using namespace std::chrono_literals;

namespace {

// Starts `count` exports without awaiting them, waits until the test has
// seen every dialog asked for, then calls the tray refresh and reports it,
// and last reports what the exports answered.
std::string page(std::size_t count) {
    return R"(<!doctype html><html><body><script>
const ipc = window.__lumovaneIpc;
const settle = (p) => p.then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: String(e) }));
(async () => {
  const exports = [];
  for (let i = 0; i < )" +
           std::to_string(count) + R"(; i++)
    exports.push(settle(ipc.invoke('desktop_save_export', { filename: 'export-' + i + '.txt', data: 'line ' + i })));
  await ipc.invoke('test_dialogs_open', {});
  const refresh = await settle(ipc.invoke('desktop_tray_refresh', {}));
  await ipc.invoke('test_report', { name: 'refresh', payload: refresh });
  await ipc.invoke('test_report', { name: 'exports', payload: await Promise.all(exports) });
})();
</script></body></html>)";
}

struct PageState {
    std::map<std::string, json::Value> reports;
    std::optional<Responder> dialogs_open;
    // Suggested name and answer of each dialog, in the order asked for
    // (which need not be the page's).
    std::vector<std::pair<std::string, std::function<void(SaveDialogAnswer)>>> dialogs;
};
PageState g_page;

bool handle(AppHandle app, const CommandRequest& request, Responder responder) {
    if (request.command == "test_dialogs_open") {
        g_page.dialogs_open = responder;  // answered once every dialog is open
        return true;
    }
    if (request.command == "test_report") {
        auto report = json::parse(request.args_json);
        if (!report.ok() || !report->get("name").as_string()) return false;
        g_page.reports[*report->get("name").as_string()] = report->get("payload");
        responder.resolve("null");
        return true;
    }
    return lumovane::desktop_invoke_handler(std::move(app), request, std::move(responder));
}

TEST(Dispatcher, WaitingExportsStarveNeitherTasksNorTimers) {
    const test_support::TempDir dir;
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    const std::size_t exports = platform::async::Runtime::shared().worker_count();
    set_save_dialog_runner_for_testing(
        [](const SaveDialogOptions& options, std::function<void(SaveDialogAnswer)> answer) {
            g_page.dialogs.emplace_back(options.suggested_name, std::move(answer));
        });

    AppBuilder builder(AppConfig{.ipc_object_name = "__lumovaneIpc"});
    builder.set_command_handler(handle);
    // What the commands keep for the run, as the shell's builder registers it.
    builder.manage<lumovane::AppState>();
    builder.set_access_policy([](std::string_view, std::string_view, std::string_view) { return std::nullopt; });
    const std::string html = page(exports);
    builder.register_scheme("test", [html](const AppHandle&, const SchemeRequest&) {
        return platform::HttpResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, html};
    });
    static char arg0[] = "dispatcher_test";
    static char* argv[] = {arg0, nullptr};
    auto app = builder.build(1, argv);
    ASSERT_TRUE(app.ok()) << app.error();
    auto window = app.value()->handle().create_window(WindowOptions{.label = "main", .url = "test://localhost/"});
    ASSERT_TRUE(window.ok()) << window.error();

    ASSERT_TRUE(test_support::pump_until(
        [&] { return g_page.dialogs_open && g_page.dialogs.size() == exports; }, 30s))
        << g_page.dialogs.size() << " of " << exports << " dialogs were asked for";

    // Every export now waits for its dialog.
    auto [fired_tx, fired_rx] = platform::async::oneshot<int>();
    const auto scheduled = std::chrono::steady_clock::now();
    platform::async::run_after(10ms, [tx = std::move(fired_tx)]() mutable { tx.send(1); });
    g_page.dialogs_open->resolve("null");
    EXPECT_TRUE(test_support::pump_until([&] { return g_page.reports.count("refresh") == 1; }, 30s))
        << "the tray refresh was not answered while the exports waited";
    std::optional<int> fired;
    // The exports wait until their dialogs are answered below: a timer held
    // by them would not fire at all.
    EXPECT_EQ(fired_rx.recv_for(30s - (std::chrono::steady_clock::now() - scheduled), fired),
              platform::async::RecvStatus::Value)
        << "the 10 ms timer did not fire while the exports waited";
    if (g_page.reports.count("refresh")) {
        EXPECT_EQ(json::write_compact_sorted(g_page.reports["refresh"]),
                  R"({"error":"Tray commands are only available from the owned tray panel.","ok":false})");
    }

    // The first export's dialog chooses a file, the others are cancelled.
    const fs::path chosen = dir.path() / "chosen.txt";
    for (auto& [name, answer] : g_page.dialogs)
        answer(name == "export-0.txt" ? SaveDialogAnswer(std::optional<fs::path>(chosen))
                                      : SaveDialogAnswer(std::optional<fs::path>{}));
    ASSERT_TRUE(test_support::pump_until([&] { return g_page.reports.count("exports") == 1; }, 30s));
    const json::Value& answers = g_page.reports["exports"];
    ASSERT_EQ(answers.size(), exports);
    EXPECT_EQ(json::write_compact_sorted(answers.element(0)), R"({"ok":true,"value":true})");
    for (std::size_t i = 1; i < exports; ++i)
        EXPECT_EQ(json::write_compact_sorted(answers.element(i)), R"({"ok":true,"value":false})") << i;
    EXPECT_EQ(test_support::read_file(chosen), "line 0");
    set_save_dialog_runner_for_testing({});
}

}  // namespace
