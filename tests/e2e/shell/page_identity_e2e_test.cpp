// End-to-end tests of whose page a call is: a document the shell moves the
// main window away from keeps calling while the next one loads, and none of
// those calls may pass as the next page's.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;

// Every millisecond, a burst of calls whose answers nobody waits for.
std::string flood_of(const std::string& command) {
    return "setInterval(() => { for (let i = 0; i < 20; ++i)"
           " window.__lumovaneIpc.invoke('" + command + "', {}).catch(() => {}); }, 1)";
}

long count_phase(const ShellProcess& shell, const std::string& phase) {
    const auto phases = shell.phases();
    return std::count(phases.begin(), phases.end(), phase);
}

bool wait_phase_count(const ShellProcess& shell, const std::string& phase, long count, std::chrono::milliseconds limit) {
    return poll_until([&] { return count_phase(shell, phase) >= count; }, limit);
}

// The loading page may not write the start-at-login entry; the runtime's
// page may. Calls the loading page still sends while the shell replaces it
// with the runtime's page are refused, not taken for the runtime's, and the
// runtime's page, whose document the shell handed a key of its own, calls
// as before.
TEST(PageIdentity, CallsOfThePageTheShellLeavesAreNotTheNextPages) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "flooding from the loading page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("leaving-page-calls");
    const auto scripts = shell.use_main_scripts();
    const auto gate = shell.root() / "listen-gate";
    shell.set_env("LUMOVANE_FIXTURE_MODE", "listen-gate=" + gate.string());
    shell.set_env("LUMOVANE_TEST_READY_DEADLINE_MS", kGateReadyDeadlineMs);
    const auto requests = shell.root() / "requests.txt";
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("bootstrap_page_finished", kStartLimit)) << shell.err();

    write_file(scripts / "1.js", flood_of("plugin:autostart|enable") + ", 'flooding'");
    ASSERT_TRUE(poll_until([&] { return script_answer(shell, 1) == "\"flooding\""; }, kEventLimit)) << shell.err();
    write_file(gate, "");
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    // Late answers of the old page have their time to arrive.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(std::filesystem::exists(shell.root() / "config" / "autostart" / "Lumovane.desktop"))
        << "a call of the loading page passed as the runtime page's";

    // The runtime's own page still may: its document has the new key.
    write_file(scripts / "2.js",
               "window.__lumovaneIpc.invoke('plugin:autostart|is_enabled', {})"
               ".then(v => fetch('/answered?' + v), e => fetch('/refused?' + encodeURIComponent(e))), 'asked'");
    EXPECT_TRUE(poll_until([&] { return read_file(requests).find("/answered?false\n") != std::string::npos; },
                           kEventLimit))
        << read_file(requests) << shell.err();
}

// The runtime's page may not start the runtime again; the stopped page may.
// A page whose runtime died floods the restart: when the shell shows the
// stopped page, nothing starts until the user asks there.
TEST(PageIdentity, ADyingPagesRestartCallsStartNothing) {
    ShellProcess shell("dying-page-restart");
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", flood_of("plugin:local-runtime|restart"));
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    auto runtimes = child_processes(shell.pid(), "lumovane_deskto");
    ASSERT_EQ(runtimes.size(), 1u);
    // The page has flooded for a while: every call so far was refused.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::kill(runtimes[0].pid, SIGKILL), 0);

    // The stopped page is the second page the main window finishes.
    ASSERT_TRUE(wait_phase_count(shell, "runtime_page_finished", 2, kStartLimit)) << shell.err();
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(child_processes(shell.pid(), "lumovane_deskto").empty()) << "a restart call of the dead page passed";
    EXPECT_EQ(count_phase(shell, "runtime_page_finished"), 2) << shell.err();
}

// A page that asks before it is left (it may: the user has clicked in it) is
// not asked when the shell itself moves the window on: its runtime stops and
// the stopped page comes, with no question in between.
TEST(PageIdentity, TheShellsOwnLoadsNeverAskThePage) {
    ShellProcess shell("shell-load-asks-nothing");
    const auto requests = shell.root() / "requests.txt";
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT",
                  "addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = 'unsaved'; });"
                  "addEventListener('click', () => fetch('/clicked'));");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    ASSERT_TRUE(wait_viewable("Lumovane", kEventLimit));
    // A real click, so that the engine lets the page ask: in the page's left
    // margin, where none of its controls or links lies.
    ASSERT_TRUE(poll_until(
        [&] {
            const auto geometry = run_command({LUMOVANE_X11_TOOL, "geometry", "Lumovane"});
            int x = 0, y = 0, width = 0, height = 0;
            if (!geometry || std::sscanf(geometry->c_str(), "%d %d %d %d", &x, &y, &width, &height) != 4) return false;
            (void)run_command(
                {"xdotool", "mousemove", std::to_string(x + 20), std::to_string(y + height / 2), "click", "1"});
            return read_file(requests).find("/clicked\n") != std::string::npos;
        },
        kEventLimit))
        << read_file(requests);

    auto runtimes = child_processes(shell.pid(), "lumovane_deskto");
    ASSERT_EQ(runtimes.size(), 1u);
    ASSERT_EQ(::kill(runtimes[0].pid, SIGKILL), 0);
    EXPECT_TRUE(wait_phase_count(shell, "runtime_page_finished", 2, kStartLimit))
        << "the stopped page did not come; dialogs: " << run_command({LUMOVANE_X11_TOOL, "dialogs", "Lumovane"}).value_or("")
        << shell.err();
    EXPECT_EQ(run_command({LUMOVANE_X11_TOOL, "dialogs", "Lumovane"}).value_or("error"), "");
}

}  // namespace
}  // namespace lumovane::testing
