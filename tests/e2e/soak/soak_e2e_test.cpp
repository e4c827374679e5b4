// A soak of the real shell: the tray panel opened and closed over and over,
// then left open and refreshing; the update window opened and closed; and
// all the while the runtime page calling commands, half of them tasks whose
// answers come back from the run time's workers. Faults in how answers reach
// the web engine do not show in a handful of calls: they corrupt the engine's
// heap and end the process minutes later.
//
// The bounded form runs in the test suite; LUMOVANE_SOAK=full runs the long
// one (scripts/bench), which also prints its figures.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/json/json_reader.h"
#include "tests/e2e/shell/page_calls.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/e2e/tray/watcher_process.h"
#include "tests/support/activations.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPanelTitle = "Lumovane Tray";
constexpr const char* kUpdateTitle = "Lumovane Software Update";

struct Scale {
    int panel_cycles;
    std::chrono::seconds panel_open;
    int update_window_cycles;
    int commands;
    // Between the page's batches of 100 calls: longer than the engine keeps
    // an idle script context of the UI process, so each batch meets a new one.
    int batch_pause_ms;
    std::chrono::seconds baseline_after;
};

Scale scale() {
    const char* mode = std::getenv("LUMOVANE_SOAK");
    if (mode && std::string(mode) == "full") return {200, 180s, 100, 10000, 3000, 60s};
    return {60, 10s, 15, 3000, 1200, 12s};
}

bool poll(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string window_tool(const std::string& command, const std::string& title) {
    return run_command({LUMOVANE_X11_TOOL, command, title}).value_or("error");
}

// As a click of its own.
bool activate(const std::string& item) {
    wait_past_double_click();
    const bool answered =
        run_command({"gdbus", "call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
                     "org.kde.StatusNotifierItem.Activate", "900", "40"})
            .has_value();
    activation_sent();
    return answered;
}

// Resident memory of a process in kB, 0 when it is gone.
long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The runtime page's part: `commands` calls in batches of 100, each batch half
// `desktop_shell_preferences` (answered on the main thread) and half
// `desktop_update_install_ready` (a task, answered after a worker ran it, here
// with its refusal as nothing is ready). Beside them, the update window is
// opened each time the test lets the page go on. Every answer is checked.
std::string page_script(const Scale& s) {
    return "if (location.pathname === '/') { (async () => {"
           " const ipc = window.__lumovaneIpc;"
           " const pause = (ms) => new Promise((done) => setTimeout(done, ms));"
           " (async () => { for (let i = 1; i <= " + std::to_string(s.update_window_cycles) + "; i++) {"
           "   while (!(await fetch('/gate?n=' + i)).ok) await pause(30);"
           "   try { await ipc.invoke('desktop_update_open_window', {}); }"
           "   catch (e) { await fetch('/window-failed?e=' + encodeURIComponent(String(e))); } } })();"
           " let calls = 0, good = 0, first = '';"
           " const check = (ok, what) => { calls += 1; if (ok) good += 1; else if (!first) first = what; };"
           " while (calls < " + std::to_string(s.commands) + ") {"
           "  const batch = [];"
           "  for (let k = 0; k < 50; k++) {"
           "   batch.push(ipc.invoke('desktop_shell_preferences', {}).then("
           "     (v) => check(v && v.show_tray_icon === true, 'preferences: ' + JSON.stringify(v)),"
           "     (e) => check(false, 'preferences failed: ' + e)));"
           "   batch.push(ipc.invoke('desktop_update_install_ready', {}).then("
           "     (v) => check(false, 'install answered ' + JSON.stringify(v)),"
           "     (e) => check(typeof e === 'string' && e.length > 0, 'install: ' + e)));"
           "  }"
           "  await Promise.all(batch);"
           "  if (calls % 1000 === 0) await fetch('/progress?calls=' + calls);"
           "  await pause(" + std::to_string(s.batch_pause_ms) + ");"
           " }"
           " await fetch('/report?r=' + encodeURIComponent(JSON.stringify({calls, good, first})));"
           " })(); }";
}

TEST(SoakEndToEnd, PanelUpdateWindowAndPageCallsKeepTheShellUpAndItsMemoryFlat) {
    const Scale s = scale();
    const bool full = std::getenv("LUMOVANE_SOAK") && std::string(std::getenv("LUMOVANE_SOAK")) == "full";
    ShellProcess shell("soak");
    write_file(shell.settings_file(), read_file(LUMOVANE_TESTDATA_DIR "/tray/settings_tray_on.json"));
    const auto requests = shell.root() / "requests.txt";
    const auto gate = shell.root() / "gate.txt";
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_GATE_FILE", gate.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", page_script(s));
    WatcherProcess watcher(shell.root() / "items.txt", WatcherHost::Present);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    const std::string item = watcher.item(kEventLimit);
    ASSERT_FALSE(item.empty()) << shell.err();
    const auto started = Clock::now();
    long baseline_kb = 0;
    const auto sample_baseline = [&] {
        if (baseline_kb == 0 && Clock::now() - started >= s.baseline_after) baseline_kb = rss_kb(shell.pid());
    };
    // The shell's end, once seen: a reaped child is seen only once.
    std::optional<int> ended;
    const auto alive = [&] {
        if (!ended) ended = shell.wait_exit(0ms);
        return !ended.has_value();
    };
    const auto fate = [&] {
        return alive() ? std::string("the shell runs") : "the shell ended with status " + std::to_string(*ended);
    };

    int openings = 0;
    for (int i = 0; i < s.panel_cycles && alive(); ++i) {
        ASSERT_TRUE(activate(item)) << "cycle " << i << ": " << fate();
        ASSERT_TRUE(poll([] { return window_tool("viewable", kPanelTitle) == "1"; }, kEventLimit))
            << "cycle " << i << ": " << fate();
        ++openings;
        // Long enough for the page to load and make its first refresh call.
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(activate(item)) << "cycle " << i << ": " << fate();
        ASSERT_TRUE(poll([] { return window_tool("viewable", kPanelTitle) == "0"; }, kEventLimit))
            << "cycle " << i << ": " << fate();
        sample_baseline();
    }

    // Left open, the page refreshes every 2 seconds.
    ASSERT_TRUE(activate(item));
    ASSERT_TRUE(poll([] { return window_tool("viewable", kPanelTitle) == "1"; }, kEventLimit));
    const auto open_until = Clock::now() + s.panel_open;
    while (Clock::now() < open_until && alive()) {
        std::this_thread::sleep_for(500ms);
        sample_baseline();
    }
    ASSERT_TRUE(alive()) << "with the panel open: " << fate();
    ASSERT_TRUE(activate(item)) << fate();
    ASSERT_TRUE(poll([] { return window_tool("viewable", kPanelTitle) == "0"; }, kEventLimit));

    int windows = 0;
    for (int i = 1; i <= s.update_window_cycles && alive(); ++i) {
        write_file(gate, std::to_string(i));
        ASSERT_TRUE(poll([] { return window_tool("viewable", kUpdateTitle) == "1"; }, kEventLimit))
            << "update window " << i << ": " << fate();
        ++windows;
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close", kUpdateTitle}).has_value());
        ASSERT_TRUE(poll([] { return window_tool("viewable", kUpdateTitle) != "1"; }, kEventLimit))
            << "update window " << i;
        sample_baseline();
    }

    // The page's calls end on their own pace; their report says how each went.
    std::optional<platform::json::Value> report;
    ASSERT_TRUE(poll([&] {
        const std::string log = read_file(requests);
        const auto at = log.find("/report?r=");
        if (at == std::string::npos) return false;
        const auto end = log.find('\n', at);
        if (end == std::string::npos) return false;
        auto parsed = platform::json::parse(percent_decode(log.substr(at + 10, end - at - 10)));
        if (parsed.ok()) report = std::move(parsed).value();
        return true;
    }, std::chrono::minutes(5))) << "the page did not finish its calls: " << fate();
    ASSERT_TRUE(report.has_value());
    ASSERT_TRUE(alive()) << fate();
    sample_baseline();
    const long final_kb = rss_kb(shell.pid());
    int64_t calls = 0, good = 0;
    report->get("calls").get_int64(calls);
    report->get("good").get_int64(good);
    EXPECT_EQ(calls, s.commands);
    EXPECT_EQ(good, calls) << "first wrong answer: " << compact(report->get("first"));
    EXPECT_EQ(read_file(requests).find("/window-failed"), std::string::npos) << read_file(requests);
    EXPECT_EQ(openings, s.panel_cycles);
    EXPECT_EQ(windows, s.update_window_cycles);
    ASSERT_GT(baseline_kb, 0);
#ifndef __SANITIZE_ADDRESS__
    // Under AddressSanitizer freed memory waits in its quarantine, so the
    // resident size says nothing there.
    EXPECT_LE(final_kb, baseline_kb + baseline_kb / 10) << "RSS grew from " << baseline_kb << " kB to " << final_kb;
#endif

    const double minutes = std::chrono::duration<double>(Clock::now() - started).count() / 60.0;
    if (full) {
        std::printf("soak: %d panel openings, %lld s open, %d update windows, %lld page calls in %.1f min\n",
                    openings, static_cast<long long>(s.panel_open.count()), windows, static_cast<long long>(calls),
                    minutes);
#ifdef __SANITIZE_ADDRESS__
        const char* judged = "not judged under AddressSanitizer";
#else
        const char* judged = "target <= +10 %";
#endif
        std::printf("soak: shell RSS %ld kB after the first minute, %ld kB at the end (%+.1f %%, %s)\n", baseline_kb,
                    final_kb, 100.0 * (final_kb - baseline_kb) / baseline_kb, judged);
        std::fflush(stdout);
    }
    ::kill(shell.pid(), SIGTERM);
    EXPECT_EQ(shell.wait_exit(kStartLimit), std::optional<int>(0)) << shell.err();
}

}  // namespace
}  // namespace lumovane::testing
