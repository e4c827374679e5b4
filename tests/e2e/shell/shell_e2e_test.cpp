// End-to-end tests of the real shell binary under its own X display, session
// bus and Secret Service, with the fixture runtime as its local runtime.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/core/unique_fd.h"
#include "platform/json/json_reader.h"
#include "src/runtime/local/local_runtime.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/support/hand_over.h"
#include "tests/support/processes.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;


// The phases must appear in this relative order (others may come between).
void expect_in_order(const std::vector<std::string>& phases, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const auto& phase : phases)
        if (at < expected.size() && phase == expected[at]) ++at;
    EXPECT_EQ(at, expected.size()) << "missing or out of order: " << (at < expected.size() ? expected[at] : "");
}

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

TEST(ShellEndToEnd, LocalStartShowsTheRuntimePage) {
    ShellProcess shell("local-start");
    // The runtime listens only once the loading page was painted: the page
    // does not wait for the runtime, however slow the machine.
    const auto gate = shell.root() / "listen-gate";
    shell.set_env("LUMOVANE_FIXTURE_MODE", "listen-gate=" + gate.string());
    // The readiness deadline outlasts the gate on a loaded machine.
    shell.set_env("LUMOVANE_TEST_READY_DEADLINE_MS", kGateReadyDeadlineMs);
    ASSERT_GT(shell.start(), 0);
    // Another test's shell takes the preferred port while this runtime starts:
    // the start needs no retry, since each test's runtime takes its own port.
    ASSERT_TRUE(shell.wait_for_phase("sidecar_spawned", kStartLimit)) << shell.err();
    const platform::UniqueFd preferred = listen_on_loopback(kPreferredLocalRuntimePort);
    ASSERT_TRUE(shell.wait_for_phase("bootstrap_page_finished", kStartLimit)) << shell.err();
    write_file(gate, "");
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    EXPECT_EQ(shell.log().find("retrying transient"), std::string::npos) << shell.log();
    auto phases = shell.phases();
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), "process_entry");
    // The runtime starts beside the loading window; both come before the navigation.
    expect_in_order(phases, {"process_entry", "setup_enter", "runtime_start", "sidecar_spawned", "runtime_http_ready",
                             "runtime_capability_added", "runtime_navigation_started", "runtime_page_finished"});
    expect_in_order(phases, {"setup_enter", "bootstrap_webview_built", "runtime_navigation_started"});
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit));
    EXPECT_TRUE(shell.wait_for_output("[sidecar ", kEventLimit)) << shell.out();
}

TEST(ShellEndToEnd, ClosingTheMainWindowWithoutTrayExitsAndStopsTheRuntime) {
    ShellProcess shell("close-exit");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    ASSERT_TRUE(wait_viewable("Lumovane", kEventLimit));
    ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
    auto code = shell.wait_exit(kEventLimit);
    ASSERT_TRUE(code.has_value()) << "shell did not exit";
    EXPECT_EQ(*code, 0);
    // The fixture writes the byte count of its standard input once it saw the end.
    EXPECT_NE(read_file(shell.root() / "fixture-report.txt").find("end=eof"), std::string::npos)
        << read_file(shell.root() / "fixture-report.txt");
    auto log = shell.log();
    EXPECT_NE(log.find("desktop exit surfaces hidden after "), std::string::npos) << log;
    EXPECT_NE(log.find("desktop runtime stopped after "), std::string::npos) << log;
    // Size and position of the main window were saved on the way out.
    auto state = read_file(shell.root() / "config" / "com.lumovane.desktop" / ".window-state.json");
    EXPECT_NE(state.find("\"main\""), std::string::npos) << state;
    EXPECT_NE(state.find("\"width\":1440"), std::string::npos) << state;
}

TEST(ShellEndToEnd, TerminationRequestStopsTheRuntimeAndExitsCleanly) {
    ShellProcess shell("sigterm");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    ::kill(shell.pid(), SIGTERM);
    EXPECT_EQ(shell.wait_exit(kEventLimit), std::optional<int>(0));
    EXPECT_NE(read_file(shell.root() / "fixture-report.txt").find("end=eof"), std::string::npos);
    EXPECT_NE(shell.log().find("desktop runtime stopped after "), std::string::npos);
}

TEST(ShellEndToEnd, RuntimeThatNeverGetsReadyEndsOnTheFailurePage) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "the short readiness deadline needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("never-ready");
    shell.set_env("LUMOVANE_FIXTURE_MODE", "never-listen");
    shell.set_env("LUMOVANE_TEST_READY_DEADLINE_MS", "1500");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_output("desktop startup failed: ", kStartLimit)) << shell.err();
    // The failure page loads in the main window and shows it.
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit));
    auto phases = shell.phases();
    EXPECT_EQ(std::count(phases.begin(), phases.end(), std::string("runtime_navigation_started")), 0);
    EXPECT_NE(shell.log().find("desktop startup failed: "), std::string::npos);
}

// What the test script numbered `number` answered (its value as JSON), once
// it has; none when it did not answer within `limit`.
std::optional<std::string> script_answer(const ShellProcess& shell, int number, std::chrono::milliseconds limit) {
    const std::string marker = "test script " + std::to_string(number) + " answered: ";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string err = shell.err();
        if (const auto at = err.find(marker); at != std::string::npos) {
            const auto start = at + marker.size();
            return err.substr(start, err.find('\n', start) - start);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// How long a test script may take to be read and answered: the shell looks
// for the next one every 100 ms, but a loaded machine holds its loop up.
constexpr auto kScriptLimit = 60s;

// The main window's page parts a test looks at, as one JSON text.
constexpr const char* kFailurePageParts =
    "(() => { const b = document.querySelector('[data-action=\"restart-runtime\"]');"
    " return document.querySelector('h1').textContent + '|' + (b ? b.textContent : 'no button'); })()";

// A failed start keeps its page: no button to start again, and the command
// behind that button is refused there.
TEST(ShellEndToEnd, AFailedStartOffersNoStartAgain) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("failed-start-page");
    const auto scripts = shell.use_main_scripts();
    shell.set_env("LUMOVANE_FIXTURE_MODE", "exit=3");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_output("desktop startup failed: ", kStartLimit)) << shell.err();
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    write_file(scripts / "1.js", kFailurePageParts);
    EXPECT_EQ(script_answer(shell, 1, kScriptLimit),
              std::optional<std::string>("\"Lumovane failed to start|no button\""))
        << shell.err();
    write_file(scripts / "2.js",
               "window.__lumovaneIpc.invoke('plugin:local-runtime|restart', {}).then(() => 'started', e => String(e))"
               ".then(t => { document.title = t; }), 'asked'");
    ASSERT_TRUE(script_answer(shell, 2, kScriptLimit).has_value()) << shell.err();
    std::optional<std::string> title;
    const auto deadline = std::chrono::steady_clock::now() + kScriptLimit;
    for (int number = 3;; ++number) {
        write_file(scripts / (std::to_string(number) + ".js"), "document.title");
        title = script_answer(shell, number, kScriptLimit);
        if (!title || title->find("only be started again") != std::string::npos ||
            std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(title, std::optional<std::string>(
                         "\"The local runtime can only be started again from its failure page after it stopped.\""))
        << shell.err();
    EXPECT_TRUE(child_processes(shell.pid(), "lumovane_deskto").empty()) << "a runtime was started";
}

// A remote profile whose server is port 9 (discard) on loopback, where
// nothing listens.
std::string remote_settings_at_closed_port(const std::string& locale) {
    return settings_file_text("remote", R"({
    "name": "Lab broker",
    "base_url": "http://127.0.0.1:9",
    "trusted_origin": "http://127.0.0.1:9"
  })",
                              locale, "null");
}

// The value of the first "name=" line of the fixture's report.
std::string fixture_reported(const ShellProcess& shell, const std::string& name) {
    const std::string report = "\n" + read_file(shell.root() / "fixture-report.txt");
    const auto at = report.find("\n" + name + "=");
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 2;
    return report.substr(start, report.find('\n', start) - start);
}

// A runtime killed after its start is noticed: reaped, logged with its end,
// and the failure page takes the main window; nothing restarts it, and the
// exit afterwards records no graceful stop of it.
TEST(ShellEndToEnd, RuntimeThatDiesAfterStartEndsOnTheFailurePage) {
    ShellProcess shell("runtime-killed");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    auto runtimes = child_processes(shell.pid(), "lumovane_deskto");
    ASSERT_EQ(runtimes.size(), 1u);
    const pid_t runtime = runtimes[0].pid;
    ASSERT_EQ(::kill(runtime, SIGKILL), 0);

    // The record names the end alone: the runtime's lines went out as they came.
    const std::string record = "[lumovane_desktop::runtime_sidecar][ERROR] desktop runtime exited unexpectedly: "
                               "signal: 9 (SIGKILL)\n";
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    auto finished_pages = [&] {
        auto phases = shell.phases();
        return std::count(phases.begin(), phases.end(), std::string("runtime_page_finished"));
    };
    while ((shell.log().find(record) == std::string::npos || finished_pages() < 2) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(shell.log().find(record), std::string::npos) << shell.log();
    EXPECT_EQ(finished_pages(), 2) << "the failure page did not load";
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(runtime))) << "the runtime stayed a zombie";
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit));
    // Only a fast machine shows a restart within the second; a slow one passes.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(child_processes(shell.pid(), "lumovane_deskto").empty()) << "the runtime was started again";

    ::kill(shell.pid(), SIGTERM);
    EXPECT_EQ(shell.wait_exit(kEventLimit), std::optional<int>(0));
    const std::string log = shell.log();
    EXPECT_EQ(log.find("exited gracefully"), std::string::npos) << log;
    EXPECT_NE(log.find("desktop runtime stopped after "), std::string::npos) << log;
}

// A runtime that stops after a good start: the failure page says the
// service stopped and its button starts the runtime again, as the tray's
// actions would, and brings its page back.
TEST(ShellEndToEnd, ARuntimeThatStoppedStartsAgainFromItsPage) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("runtime-stopped");
    const auto scripts = shell.use_main_scripts();
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    auto runtimes = child_processes(shell.pid(), "lumovane_deskto");
    ASSERT_EQ(runtimes.size(), 1u);
    const pid_t first = runtimes[0].pid;
    ASSERT_EQ(::kill(first, SIGKILL), 0);

    auto finished_pages = [&] {
        auto phases = shell.phases();
        return std::count(phases.begin(), phases.end(), std::string("runtime_page_finished"));
    };
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (finished_pages() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(finished_pages(), 2) << "the failure page did not load\n" << shell.err();

    write_file(scripts / "1.js", kFailurePageParts);
    EXPECT_EQ(script_answer(shell, 1, kScriptLimit),
              std::optional<std::string>("\"The Lumovane service stopped|Start Again\""))
        << shell.err();

    write_file(scripts / "2.js", "document.querySelector('[data-action=\"restart-runtime\"]').click(), 'clicked'");
    ASSERT_EQ(script_answer(shell, 2, kScriptLimit), std::optional<std::string>("\"clicked\"")) << shell.err();
    deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (finished_pages() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(finished_pages(), 3) << "the runtime's page did not come back\n" << shell.err();
    runtimes = child_processes(shell.pid(), "lumovane_deskto");
    ASSERT_EQ(runtimes.size(), 1u);
    EXPECT_NE(runtimes[0].pid, first);
    write_file(scripts / "3.js", "location.origin");
    const auto origin = script_answer(shell, 3, kScriptLimit);
    ASSERT_TRUE(origin.has_value()) << shell.err();
    EXPECT_EQ(origin->rfind("\"http://127.0.0.1:", 0), 0u) << *origin;

    ::kill(shell.pid(), SIGTERM);
    EXPECT_EQ(shell.wait_exit(20s), std::optional<int>(0));
}

// A Start Again that fails is logged as a failed start is, under the start-up
// target, besides the cause the page shows.
TEST(ShellEndToEnd, AFailedStartAgainIsLoggedAsAFailedStart) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("start-again-fails");
    const auto scripts = shell.use_main_scripts();
    // Read at each start of the runtime: the first starts well.
    const auto mode = shell.root() / "fixture-mode";
    write_file(mode, "");
    shell.set_env("LUMOVANE_FIXTURE_MODE_FILE", mode.string());
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    auto runtimes = child_processes(shell.pid(), "lumovane_deskto");
    ASSERT_EQ(runtimes.size(), 1u);
    write_file(mode, "exit=3");
    ASSERT_EQ(::kill(runtimes[0].pid, SIGKILL), 0);
    auto finished_pages = [&] {
        auto phases = shell.phases();
        return std::count(phases.begin(), phases.end(), std::string("runtime_page_finished"));
    };
    ASSERT_TRUE(poll_until([&] { return finished_pages() >= 2; }, kStartLimit)) << "no failure page\n" << shell.err();
    const std::string failed = "[lumovane_desktop::startup_error][ERROR] desktop startup failed: ";
    ASSERT_EQ(shell.log().find(failed), std::string::npos) << "a stop is no failed start\n" << shell.log();

    write_file(scripts / "1.js", "document.querySelector('[data-action=\"restart-runtime\"]').click(), 'clicked'");
    ASSERT_EQ(script_answer(shell, 1, kScriptLimit), std::optional<std::string>("\"clicked\"")) << shell.err();
    ASSERT_TRUE(poll_until([&] { return shell.log().find(failed) != std::string::npos; }, kStartLimit))
        << shell.err() << shell.log();
    const std::string log = shell.log();
    const auto at = log.find(failed);
    const std::string cause = log.substr(at + failed.size(), log.find('\n', at) - at - failed.size());
    EXPECT_FALSE(cause.empty());
    EXPECT_EQ(count_of(log, failed), 1) << log;
    // The same cause on standard error and on the page.
    EXPECT_NE(shell.err().find("desktop startup failed: " + cause), std::string::npos) << shell.err();
    const std::string shown_script = "document.querySelector('[data-field=\"restart-status\"]').textContent";
    std::optional<std::string> shown;
    const auto deadline = std::chrono::steady_clock::now() + kScriptLimit;
    for (int number = 2;; ++number) {
        write_file(scripts / (std::to_string(number) + ".js"), shown_script);
        shown = script_answer(shell, number, kScriptLimit);
        if (!shown || shown->find("could not be started") != std::string::npos ||
            std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(shown.has_value()) << shell.err();
    EXPECT_NE(shown->find("could not be started"), std::string::npos) << *shown;
    EXPECT_TRUE(child_processes(shell.pid(), "lumovane_deskto").empty());

    ::kill(shell.pid(), SIGTERM);
    EXPECT_EQ(shell.wait_exit(kEventLimit), std::optional<int>(0));
}

// A process the runtime leaves behind holding its output pipes and ignoring
// TERM no longer holds the exit up, and goes with the runtime.
TEST(ShellEndToEnd, ExitEndsWhatTheRuntimeLeftHoldingItsOutput) {
    ShellProcess shell("stray-child");
    shell.set_env("LUMOVANE_FIXTURE_MODE", "stray-child");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    const std::string stray_text = fixture_reported(shell, "stray");
    ASSERT_FALSE(stray_text.empty()) << read_file(shell.root() / "fixture-report.txt");
    const pid_t stray = static_cast<pid_t>(std::stol(stray_text));
    ASSERT_FALSE(test_support::process_gone(stray));

    // How soon the stop ends beside such a process the runtime's own tests
    // measure; here the exit must come at all.
    ::kill(shell.pid(), SIGTERM);
    auto code = shell.wait_exit(kEventLimit);
    const bool gone = test_support::process_gone(stray);
    if (!gone) ::kill(stray, SIGKILL);
    ASSERT_TRUE(code.has_value()) << "the exit waited for the stray process";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(gone) << "the stray process still runs";
    EXPECT_NE(shell.log().find("desktop runtime stopped after "), std::string::npos) << shell.log();
}

// Switching to the local runtime from the recovery page starts it off the
// main thread: the window keeps being served while the runtime gets ready.
TEST(ShellEndToEnd, UseLocalNowLeavesTheMainThreadFree) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the recovery page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("use-local-now");
    const auto scripts = shell.use_main_scripts();
    // The local runtime listens only once the test lets it.
    const auto gate = shell.root() / "listen-gate";
    shell.set_env("LUMOVANE_FIXTURE_MODE", "listen-gate=" + gate.string());
    shell.set_env("LUMOVANE_TEST_READY_DEADLINE_MS", kGateReadyDeadlineMs);
    write_file(shell.settings_file(), remote_settings_at_closed_port("en"));
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();

    auto answered = [&](int number) {
        return shell.err().find("test script " + std::to_string(number) + " answered: ") != std::string::npos;
    };
    write_file(scripts / "1.js",
               "window.__lumovaneIpc.invoke('desktop_runtime_use_local_now', {}); 'asked'");
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while ((fixture_reported(shell, "argc").empty() || !answered(1)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(fixture_reported(shell, "argc").empty()) << "the local runtime was not started" << shell.err();
    ASSERT_TRUE(answered(1)) << shell.err();

    // The runtime does not listen yet: a main thread that waited for its
    // start would not answer.
    write_file(scripts / "2.js", "'alive'");
    deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!answered(2) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(answered(2)) << "the main thread waited for the runtime's start\n" << shell.err();
    write_file(gate, "");

    // The switch still ends on the local runtime's page, within the bound a
    // first start has.
    deadline = std::chrono::steady_clock::now() + kStartLimit;
    auto finished_pages = [&] {
        auto phases = shell.phases();
        return std::count(phases.begin(), phases.end(), std::string("runtime_page_finished"));
    };
    while (finished_pages() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    std::string phases;
    for (const auto& phase : shell.phases()) phases += phase + " ";
    EXPECT_EQ(finished_pages(), 2) << "phases: " << phases << "\n" << shell.err();
    EXPECT_NE(read_file(shell.settings_file()).find("\"active_profile\": \"local\""), std::string::npos)
        << read_file(shell.settings_file());
}

TEST(ShellEndToEnd, MalformedSettingsShowTheFailurePageAndKeepTheFile) {
    ShellProcess shell("malformed");
    const std::string malformed = "{\n  \"active_profile\": \"local\",\n";
    write_file(shell.settings_file(), malformed);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_output("desktop startup failed: ", kStartLimit)) << shell.err();
    EXPECT_NE(shell.err().find("EOF while parsing"), std::string::npos) << shell.err();
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit));
    auto phases = shell.phases();
    EXPECT_EQ(std::count(phases.begin(), phases.end(), std::string("runtime_start")), 0);
    EXPECT_EQ(read_file(shell.settings_file()), malformed);
}

// The shell runs on GTK's X11 backend only: a Wayland session without
// Xwayland ends it at once with code 101 and one line, and the README's list
// of what the system does not do says so.
TEST(ShellEndToEnd, WithoutAnXServerItExitsWithOneLineAsTheReadmeSays) {
    ShellProcess shell("no-x-server");
    shell.set_env("DISPLAY", "");
    shell.set_env("WAYLAND_DISPLAY", "wayland-lumovane-test");
    ASSERT_GT(shell.start(), 0);
    EXPECT_EQ(shell.wait_exit(30s), std::optional<int>(101));
    EXPECT_EQ(shell.err(),
              "error while building the Lumovane desktop application: cannot open a display "
              "(GTK initialisation failed)\n");
    EXPECT_EQ(count_of(shell.out(), "\n"), 0) << shell.out();

    const std::string readme = read_file(std::filesystem::path(LUMOVANE_SOURCE_DIR) / "README.md");
    const auto limits = readme.find("## What it does not do");
    ASSERT_NE(limits, std::string::npos);
    const std::string section = readme.substr(limits, readme.find("\n## ", limits + 1) - limits);
    EXPECT_NE(section.find("It needs an X server"), std::string::npos) << section;
    EXPECT_NE(section.find("Xwayland"), std::string::npos) << section;
}

TEST(ShellEndToEnd, SecondLaunchHandsOverAndExits) {
    ShellProcess shell("second-launch");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--lumovane-autostart"}}) {
        pid_t second = shell.start(args);
        ASSERT_GT(second, 0);
        auto code = shell.wait_exit(kStartLimit, second);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0);
        auto phases = shell.phases(second);
        EXPECT_EQ(phases, std::vector<std::string>{"process_entry"});
    }
    // The first instance keeps running with its window.
    EXPECT_FALSE(shell.wait_exit(500ms).has_value());
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit));
}

// A settings file in its written form, with the given members.
std::string settings_with_shortcut() {
    return settings_file_text("local", "null", "en", R"({
    "code": "KeyK",
    "superKey": false,
    "control": true,
    "alt": true,
    "shift": false
  })");
}

// A setup error after the runtime's start has begun (the tray icon does not
// exist in this build) ends the start for good: the failure page keeps its
// first message, nothing navigates past it, and the runtime is stopped.
TEST(ShellEndToEnd, SetupFailureAfterTheRuntimeStartKeepsTheFailurePage) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "the failing tray icon needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    struct Case {
        const char* name;
        const char* fixture_mode;
    } cases[] = {
        {"runtime-ready-first", ""},
        {"runtime-still-starting", "delay=3000"},
    };
    std::string with_tray = settings_file_text("local", "null", "en", "null");
    const std::string tray_off = "\"show_tray_icon\": false";
    with_tray.replace(with_tray.find(tray_off), tray_off.size(), "\"show_tray_icon\": true");
    const std::string failure = "desktop startup failed: the tray icon failed (test hook)";
    for (const auto& c : cases) {
        ShellProcess shell(c.name);
        write_file(shell.settings_file(), with_tray);
        shell.set_env("LUMOVANE_FIXTURE_MODE", c.fixture_mode);
        shell.set_env("LUMOVANE_TEST_READY_DEADLINE_MS", "5000");
        shell.set_env("LUMOVANE_TEST_FAIL_TRAY_ICON", "1");
        ASSERT_GT(shell.start(), 0) << c.name;
        ASSERT_TRUE(shell.wait_for_output(failure, kStartLimit)) << c.name << shell.err();
        ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << c.name << shell.err();
        // The runtime sees the end of its input and stops.
        const auto report = shell.root() / "fixture-report.txt";
        const auto stopped_by = std::chrono::steady_clock::now() + kEventLimit;
        while (read_file(report).find("end=eof") == std::string::npos && std::chrono::steady_clock::now() < stopped_by)
            std::this_thread::sleep_for(50ms);
        EXPECT_NE(read_file(report).find("end=eof"), std::string::npos) << c.name;
        // Time for a navigation past the failure page to show; a machine too
        // slow to make one within it passes.
        std::this_thread::sleep_for(10s);

        auto phases = shell.phases();
        EXPECT_EQ(std::count(phases.begin(), phases.end(), std::string("runtime_page_finished")), 1) << c.name;
        EXPECT_EQ(std::count(phases.begin(), phases.end(), std::string("runtime_navigation_started")), 0) << c.name;
        EXPECT_EQ(count_of(shell.err(), "desktop startup failed: "), 1) << c.name << shell.err();
        EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit)) << c.name;
        EXPECT_FALSE(shell.wait_exit(100ms).has_value()) << c.name;
        ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value()) << c.name;
        EXPECT_EQ(shell.wait_exit(kEventLimit), std::optional<int>(0)) << c.name;
    }
}

// While the exit sequence stops a runtime that takes 2 s, further exit
// requests must not end the process early.
TEST(ShellEndToEnd, ExitRequestsDuringShutdownWaitForTheRuntimeStop) {
    struct Case {
        const char* name;
        int first_signal;
        std::function<void(pid_t)> again;
    } cases[] = {
        {"term-term", SIGTERM, [](pid_t pid) { ::kill(pid, SIGTERM); }},
        {"hup-int", SIGHUP, [](pid_t pid) { ::kill(pid, SIGINT); }},
        {"term-close", SIGTERM,
         [](pid_t) {
             (void)run_command({LUMOVANE_X11_TOOL, "close", "Lumovane"});
         }},
    };
    for (const auto& c : cases) {
        ShellProcess shell(c.name);
        shell.set_env("LUMOVANE_FIXTURE_MODE", "stop-delay=2000");
        ASSERT_GT(shell.start(), 0) << c.name;
        ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << c.name << shell.err();
        const auto started = std::chrono::steady_clock::now();
        ::kill(shell.pid(), c.first_signal);
        auto deadline = started + kEventLimit;
        while (shell.log().find("desktop exit surfaces hidden after ") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        c.again(shell.pid());
        EXPECT_EQ(shell.wait_exit(kEventLimit), std::optional<int>(0)) << c.name;
        EXPECT_GE(std::chrono::steady_clock::now() - started, 2s) << c.name << ": ended before the runtime stopped";
        EXPECT_NE(shell.log().find("desktop runtime stopped after "), std::string::npos) << c.name << shell.log();
        EXPECT_NE(read_file(shell.root() / "fixture-report.txt").find("end=eof"), std::string::npos) << c.name;
    }
}

// Hand-overs far larger than any launch needs, made straight on the bus,
// are refused unread: each with one log line and an error reply at once,
// nothing of them kept, and the next launch is handed over as ever (its
// deep link reaches sign-in, which has nothing pending).
TEST(ShellEndToEnd, AFloodOfHandOversIsRefusedAndTheNextLaunchIsStillHandedOver) {
    ShellProcess shell("hand-over-flood");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    constexpr int kFloods = 10;
    const long resident_before = test_support::status_kib(shell.pid(), "VmRSS");
    const std::string flood = "lumovane://auth/callback?code=" + std::string(20u << 20, 'a');
    for (int round = 0; round < kFloods; ++round) {
        EXPECT_EQ(
            test_support::call_hand_over("com.lumovane.desktop.SingleInstance", "/com/lumovane/desktop/SingleInstance",
                                         {"lumovane-desktop", flood}, "/", 30000),
            "org.freedesktop.DBus.Error.LimitsExceeded");
    }
    EXPECT_TRUE(
        poll_until([&] { return count_of(shell.log(), "refused a second launch: it handed over ") == kFloods; }, kEventLimit))
        << shell.log().substr(0, 4000);

    const auto launched = std::chrono::steady_clock::now();
    pid_t second = shell.start({"lumovane://auth/callback?code=abc&state=xyz"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(shell.wait_exit(kEventLimit, second), std::optional<int>(0));
    // For the record, not judged: how long the launch took to be handed over.
    RecordProperty("hand_over_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - launched)
                                                        .count()));
    EXPECT_TRUE(shell.wait_for_output("ignored desktop authentication callback: no pending authorization", kEventLimit))
        << shell.err().substr(0, 4000);
    // Ten floods held would be 200 MiB and more; the bus connection keeps a
    // buffer of the largest message it read, and the shell's own pages move
    // by some 10 MiB meanwhile.
    const long resident_after = test_support::status_kib(shell.pid(), "VmRSS");
    RecordProperty("resident_kib_before", static_cast<int>(resident_before));
    RecordProperty("resident_kib_after", static_cast<int>(resident_after));
    EXPECT_LT(resident_after - resident_before, 96 * 1024);
}

TEST(ShellEndToEnd, HiddenStartAtLoginIsBroughtBackBySecondLaunchAndShortcut) {
    ShellProcess shell("hidden-start");
    write_file(shell.settings_file(), settings_with_shortcut());
    ASSERT_GT(shell.start({"--lumovane-autostart"}), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    // A window shown late is missed on a slow machine: that only passes.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(window_viewable("Lumovane"), "0") << "a start at login with a shortcut stays hidden";

    // A later launch hands over and reopens the window.
    pid_t second = shell.start();
    EXPECT_EQ(shell.wait_exit(kStartLimit, second), std::optional<int>(0));
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit));

    // With a shortcut registered, closing only hides the window.
    ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
    EXPECT_TRUE(wait_hidden("Lumovane", kEventLimit)) << shell.log() << shell.err();
    EXPECT_FALSE(shell.wait_exit(300ms).has_value()) << "the shell lives on behind its shortcut";

    // The shortcut shows and focuses it; pressed again while the window has
    // the focus it hides it (the key grab must not count as a focus loss).
    ASSERT_TRUE(run_command({"xdotool", "key", "ctrl+alt+k"}).has_value());
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit)) << shell.err();
    EXPECT_TRUE(wait_focused("Lumovane", kEventLimit)) << shell.err();
    ASSERT_TRUE(run_command({"xdotool", "key", "ctrl+alt+k"}).has_value());
    EXPECT_TRUE(wait_hidden("Lumovane", kEventLimit)) << shell.err();
    ASSERT_TRUE(run_command({"xdotool", "key", "ctrl+alt+k"}).has_value());
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit)) << shell.err();
    EXPECT_EQ(shell.err().find("failed to toggle main window"), std::string::npos) << shell.err();
    // The saved binding stays in the settings file.
    EXPECT_EQ(read_file(shell.settings_file()), settings_with_shortcut());
}

// A second launch with one long argument is a second launch all the same:
// the hidden window comes back. Only a deep link too long for any sign-in
// callback is refused, unparsed, and it never reaches sign-in.
TEST(ShellEndToEnd, ASecondLaunchWithOneLongArgumentBringsTheHiddenWindowBack) {
    ShellProcess shell("long-argument");
    write_file(shell.settings_file(), settings_with_shortcut());
    ASSERT_GT(shell.start({"--lumovane-autostart"}), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    const struct {
        const char* name;
        std::string argument;
        bool link;
    } cases[] = {
        {"not a link", std::string(900, 'x'), false},
        {"a path", "/tmp/" + std::string(895, 'p'), false},
        {"a deep link", "lumovane://auth/callback?code=" + std::string(870, 'a'), true},
    };
    int refused_links = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.argument.size(), 900u);
        ASSERT_TRUE(wait_hidden("Lumovane", kEventLimit));
        const pid_t second = shell.start({c.argument});
        ASSERT_GT(second, 0);
        EXPECT_EQ(shell.wait_exit(kEventLimit, second), std::optional<int>(0));
        EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit)) << shell.log() << shell.err();
        if (c.link) ++refused_links;
        EXPECT_TRUE(poll_until(
            [&] {
                return count_of(shell.log(),
                                "refused the deep link of a second launch: it has 900 bytes, more than a "
                                "sign-in callback can have (805)") == refused_links;
            },
            kEventLimit))
            << shell.log();
        // With a shortcut registered, closing only hides the window again.
        ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
    }
    EXPECT_EQ(shell.log().find("refused a second launch"), std::string::npos) << shell.log();
    EXPECT_EQ(shell.err().find("desktop authentication callback"), std::string::npos) << shell.err();
    EXPECT_EQ(shell.err().find("failed to focus existing Lumovane window"), std::string::npos) << shell.err();
}

// A second launch that arrives while the first is still before its setup
// step (held there, as a loaded machine holds it in the toolkit's start) is
// kept until the step has built the main window, then answered: the hidden
// window is shown, no runtime was started ahead of the step, and nothing
// reports a failure.
TEST(ShellEndToEnd, ASecondLaunchBeforeTheSetupStepIsAnsweredOnceItsWindowIsBuilt) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "holding the setup step back needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("early-second-launch");
    write_file(shell.settings_file(), settings_with_shortcut());
    const auto gate = shell.root() / "setup-gate";
    shell.set_env("LUMOVANE_TEST_SETUP_GATE", gate.string());
    const pid_t first = shell.start({"--lumovane-autostart"});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(
        poll_until([] { return test_support::name_has_owner("com.lumovane.desktop.SingleInstance"); }, kStartLimit))
        << shell.err();
    const pid_t second = shell.start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(shell.wait_exit(kEventLimit, second), std::optional<int>(0)) << shell.err();
    // Time for a launch answered at once to start a runtime; a machine too
    // slow to start one within it passes.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(shell.phases(first), std::vector<std::string>{"process_entry"});
    write_file(gate, "");

    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit, first)) << shell.err();
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit)) << shell.err();
    const auto phases = shell.phases(first);
    expect_in_order(phases, {"process_entry", "setup_enter", "runtime_start", "runtime_page_finished"});
    EXPECT_EQ(std::count(phases.begin(), phases.end(), std::string("sidecar_spawned")), 1);
    EXPECT_EQ(shell.err().find("for second launch"), std::string::npos) << shell.err();
    EXPECT_FALSE(shell.wait_exit(300ms, first).has_value());
}

// Reads what arrives on `fd` (non-blocking) on a thread of its own until it
// is destroyed; a pipe whose writers have all gone is read again later, as
// a named pipe's next writer may come.
class PipeReader {
public:
    explicit PipeReader(platform::UniqueFd fd) : fd_(std::move(fd)), thread_([this] { run(); }) {}
    ~PipeReader() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        thread_.join();
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    // The start-up trace records of the process `pid`, in order; whether
    // every record line among them was whole.
    std::vector<std::string> phases(pid_t pid, bool* whole) const {
        std::vector<std::string> out;
        std::istringstream lines(text());
        const std::string prefix = std::to_string(pid) + "-";
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"schema_version\":\"v1\"") == std::string::npos &&
                line.rfind("{\"local_elapsed_us\"", 0) != 0)
                continue;
            auto record = platform::json::parse(line);
            if (!record.ok()) {
                *whole = false;
                continue;
            }
            const std::string* id = record->get("startup_id").as_string();
            const std::string* phase = record->get("phase").as_string();
            if (id != nullptr && phase != nullptr && id->rfind(prefix, 0) == 0) out.push_back(*phase);
        }
        return out;
    }

private:
    void run() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stop_) return;
            }
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                text_.append(chunk, static_cast<std::size_t>(n));
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
    }

    platform::UniqueFd fd_;
    mutable std::mutex mutex_;
    std::string text_;
    bool stop_ = false;
    std::thread thread_;
};

// The start-up trace reaches a pipe as it reaches a file: standard error
// when that is a pipe, a named pipe that has a reader, and /dev/null, each
// record a whole line. A named pipe that nobody reads gets nothing and holds
// up nothing.
TEST(ShellEndToEnd, TheStartupTraceReachesAPipeAndNeverHoldsTheStartUp) {
    enum class Target { standard_error, named_pipe, null_device, unread_named_pipe };
    const struct {
        const char* name;
        Target target;
    } cases[] = {
        {"standard error, a pipe", Target::standard_error},
        {"a named pipe with a reader", Target::named_pipe},
        {"/dev/null", Target::null_device},
        {"a named pipe with no reader", Target::unread_named_pipe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellProcess shell("trace-pipe");
        std::optional<PipeReader> reader;
        platform::UniqueFd write_end;
        const auto fifo = shell.root() / "trace.fifo";
        switch (c.target) {
            case Target::standard_error: {
                int fds[2];
                ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
                reader.emplace(platform::UniqueFd(fds[0]));
                write_end = platform::UniqueFd(fds[1]);
                // The shell's own writes to standard error may wait; the reader keeps up.
                ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);
                shell.set_stderr(write_end.get());
                shell.set_env("LUMOVANE_STARTUP_TRACE", "/dev/stderr");
                break;
            }
            case Target::named_pipe:
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                reader.emplace(platform::UniqueFd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)));
                shell.set_env("LUMOVANE_STARTUP_TRACE", fifo.string());
                break;
            case Target::null_device:
                shell.set_env("LUMOVANE_STARTUP_TRACE", "/dev/null");
                break;
            case Target::unread_named_pipe:
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                shell.set_env("LUMOVANE_STARTUP_TRACE", fifo.string());
                break;
        }
        const pid_t pid = shell.start();
        ASSERT_GT(pid, 0);
        write_end.reset();
        // The runtime started and its page is shown: the start went on.
        EXPECT_TRUE(wait_viewable("Lumovane", kStartLimit)) << shell.err();
        EXPECT_TRUE(poll_until([&] { return !read_file(shell.root() / "fixture-report.txt").empty(); }, kStartLimit));
        if (reader) {
            bool whole = true;
            EXPECT_TRUE(poll_until(
                [&] {
                    const auto phases = reader->phases(pid, &whole);
                    return std::find(phases.begin(), phases.end(), "runtime_page_finished") != phases.end();
                },
                kStartLimit))
                << reader->text().substr(0, 4000);
            const auto phases = reader->phases(pid, &whole);
            expect_in_order(phases, {"process_entry", "setup_enter", "runtime_start", "sidecar_spawned",
                                     "runtime_http_ready", "runtime_navigation_started", "runtime_page_finished"});
            EXPECT_TRUE(whole) << reader->text().substr(0, 4000);
        }
        if (c.target == Target::unread_named_pipe) {
            struct stat st {};
            ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        ::kill(pid, SIGTERM);
        EXPECT_EQ(shell.wait_exit(kEventLimit), std::optional<int>(0)) << shell.err();
    }
}

TEST(ShellEndToEnd, RuntimeRequestedCredentialResetArchivesDataAndRestarts) {
    ShellProcess shell("credential-reset");
    const auto mode_file = shell.root() / "fixture-mode.txt";
    write_file(mode_file, "credential-recovery");
    shell.set_env("LUMOVANE_FIXTURE_MODE_FILE", mode_file.string());
    // The runtime's page asks for the reset through the page bridge.
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT",
                  "window.__lumovaneIpc.invoke('desktop_archive_and_reset_data', {})"
                  ".catch(e => { document.title = 'refused: ' + e; });");
    ASSERT_GT(shell.start(), 0);
    // The fixture reads its mode before it listens, so once it answered the
    // first runtime has asked for recovery; the one after the restart must not.
    ASSERT_TRUE(shell.wait_for_phase("runtime_http_ready", kStartLimit)) << shell.err();
    write_file(mode_file, "");

    ASSERT_TRUE(shell.wait_for_output("archived unrecoverable Lumovane data at ", kStartLimit)) << shell.err();
    // The restart execs the program in place: the same process records a
    // second start, which reaches the runtime's page again.
    auto restarted_page_shown = [&] {
        auto phases = shell.phases();
        auto second =
            std::find(std::find(phases.begin(), phases.end(), "process_entry") + 1, phases.end(), "process_entry");
        return second != phases.end() && std::find(second, phases.end(), "runtime_page_finished") != phases.end();
    };
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (!restarted_page_shown() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(restarted_page_shown()) << shell.err();
    // The old data directory sits beside the new one as an archive.
    std::vector<std::filesystem::path> archives;
    for (const auto& entry : std::filesystem::directory_iterator(shell.data_dir().parent_path()))
        if (entry.path().filename().string().rfind("com.lumovane.desktop.backup-", 0) == 0)
            archives.push_back(entry.path());
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_NE(shell.err().find("archived unrecoverable Lumovane data at " + archives[0].string() +
                               " before local data reset\n"),
              std::string::npos)
        << shell.err();
    EXPECT_FALSE(shell.wait_exit(300ms).has_value());
    // A reset the runtime asked for keeps the stored key.
    EXPECT_TRUE(run_command({"secret-tool", "lookup", "service", "com.lumovane.desktop", "username",
                             "credential-encryption-key-v1"})
                    .has_value());
}

TEST(ShellEndToEnd, RemoteProfileAtClosedPortEndsOnTheRecoveryPage) {
    ShellProcess shell("remote-down");
    write_file(shell.settings_file(), remote_settings_at_closed_port("de"));
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_output("remote runtime readiness check failed; opening recovery page: ", kStartLimit))
        << shell.err();
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit));
    auto phases = shell.phases();
    // The local runtime is not started for a remote profile.
    EXPECT_EQ(std::count(phases.begin(), phases.end(), std::string("runtime_start")), 0);
}

TEST(ShellEndToEnd, BrowserSignInRoundTripThroughTheDeepLink) {
    ShellProcess shell("sign-in");
    const std::string state = "abcdefghijklmnopqrstuv";
    const std::string challenge = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
    const std::string authorize =
        "https://auth.example.test/api/lumovane/auth/authorize?client=lumovane"
        "&redirect_uri=lumovane%3A%2F%2Fauth%2Fcallback&state=" +
        state + "&code_challenge=" + challenge + "&code_challenge_method=S256&provider=google";
    put_fake_browser(shell, "exit 0");
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", (shell.root() / "requests.txt").string());
    shell.set_env("LUMOVANE_FIXTURE_CALLBACK_FILE", (shell.root() / "callback.txt").string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT",
                  "if (location.pathname === '/') { location.href = '/auth/start?next=%2F'; }"
                  " else if (new URLSearchParams(location.search).get('desktop') === '1') { location.href = '" +
                      authorize + "'; }");
    ASSERT_GT(shell.start(), 0);

    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (read_file(shell.root() / "opened.txt").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(shell.root() / "opened.txt"), authorize + "\n") << shell.err();
    // The start page was loaded only in its marked form.
    auto requests = read_file(shell.root() / "requests.txt");
    EXPECT_NE(requests.find("/auth/start?next=%2F&desktop=1\n"), std::string::npos) << requests;
    EXPECT_EQ(requests.find("/auth/start?next=%2F\n"), std::string::npos) << requests;

    pid_t second = shell.start({"lumovane://auth/callback?code=the-code_1&state=" + state});
    ASSERT_GT(second, 0);
    EXPECT_EQ(shell.wait_exit(kStartLimit, second), std::optional<int>(0));
    deadline = std::chrono::steady_clock::now() + kEventLimit;
    while (read_file(shell.root() / "callback.txt").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(read_file(shell.root() / "callback.txt"), "code=the-code_1&state=" + state + "\n") << shell.err();
    // Neither value reaches the shell's output.
    EXPECT_EQ(shell.err().find("the-code_1"), std::string::npos);
    EXPECT_EQ(shell.out().find("the-code_1"), std::string::npos);
}

// A browser opener may run for as long as the browser does. Meanwhile the
// shell keeps answering its pages, and the opener's failure is still
// reported once it has ended.
TEST(ShellEndToEnd, PagesAreAnsweredWhileTheBrowserOpenerRuns) {
    const std::string authorize =
        "https://auth.example.test/api/lumovane/auth/authorize?client=lumovane"
        "&redirect_uri=lumovane%3A%2F%2Fauth%2Fcallback&state=abcdefghijklmnopqrstuv"
        "&code_challenge=0123456789abcdefghijklmnopqrstuvwxyzABCDEFG"
        "&code_challenge_method=S256&provider=google";
    struct {
        std::string name;
        std::string target;
        std::string failure_line;
        std::string runtime_request;  // where the runtime page is sent after the failure, if anywhere
    } cases[] = {
        {"link", "https://docs.example.test/guide",
         "failed to open external URL: external opener exited unsuccessfully", ""},
        {"sign-in", authorize, "failed to open desktop authentication: external opener exited unsuccessfully",
         "/auth/callback?error=browser_open_failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellProcess shell("slow-opener-" + c.name);
        // The opener's end is logged as its failure: a shell that held its
        // answers until then would answer only after that line.
        put_fake_browser(shell, "sleep 15\nexit 3");
        const auto requests_file = shell.root() / "requests.txt";
        shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests_file.string());
        // Once the opener runs, five command round trips, 200 ms apart.
        shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT",
                      "if (location.pathname === '/') { location.href = '" + c.target +
                          "';"
                          " setTimeout(async () => {"
                          " for (let i = 0; i < 5; ++i) {"
                          " try { await window.__lumovaneIpc.invoke('desktop_workspace_actionable', {}); } catch (e) {}"
                          " await new Promise(r => setTimeout(r, 200)); }"
                          " fetch('/round-trips'); }, 1000); }");
        ASSERT_GT(shell.start(), 0);

        auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        auto round_trips = [&] { return read_file(requests_file).find("/round-trips\n") != std::string::npos; };
        while (!round_trips() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        const bool opener_ended = shell.err().find(c.failure_line) != std::string::npos;
        ASSERT_TRUE(round_trips()) << shell.err();
        EXPECT_EQ(read_file(shell.root() / "opened.txt"), c.target + "\n") << "the opener runs while the page asks";
        EXPECT_FALSE(opener_ended) << "the commands waited for the browser opener";

        EXPECT_TRUE(shell.wait_for_output(c.failure_line, kStartLimit)) << shell.err();
        if (!c.runtime_request.empty()) {
            deadline = std::chrono::steady_clock::now() + kEventLimit;
            while (read_file(requests_file).find(c.runtime_request) == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(50ms);
            EXPECT_NE(read_file(requests_file).find(c.runtime_request), std::string::npos) << read_file(requests_file);
        }
    }
}

}  // namespace
}  // namespace lumovane::testing
