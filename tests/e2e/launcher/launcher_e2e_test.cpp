// The launcher in front of the real shell, each case in its own session: a
// launch while the shell runs is handed over without the toolkit ever being
// loaded; any other launch becomes the shell in the same process.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/shell/shell_process.h"
#include "tests/support/processes.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kHandOffVariable = "LUMOVANE_LAUNCH_START";

std::string executable_of(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
}

// The environment a process was started with, one entry each.
std::vector<std::string> environment_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> out;
    for (std::string entry; std::getline(in, entry, '\0');) out.push_back(entry);
    return out;
}

bool has_variable(const std::vector<std::string>& environment, const std::string& name) {
    for (const auto& entry : environment)
        if (entry.rfind(name + "=", 0) == 0) return true;
    return false;
}

// The shared objects the loader mapped into `pid`, as LD_DEBUG=files wrote
// them to `stem`.<pid>.
std::string loaded_objects(const fs::path& stem, pid_t pid) {
    return read_file(stem.string() + "." + std::to_string(pid));
}

TEST(LauncherEndToEnd, ALaunchWhileTheShellRunsIsHandedOverWithoutTheToolkit) {
    ShellProcess shell("launcher-hand-over");
    const pid_t primary = shell.start();
    ASSERT_GT(primary, 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();

    const fs::path loader_log = shell.root() / "loader";
    shell.set_env("LD_DEBUG", "files");
    shell.set_env("LD_DEBUG_OUTPUT", loader_log.string());
    const pid_t second = shell.start({"lumovane://auth/callback?code=abc&state=xyz"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(shell.wait_exit(kEventLimit, second), std::optional<int>(0));
    // The running shell took the deep link to its sign-in callback.
    EXPECT_TRUE(shell.wait_for_output("ignored desktop authentication callback: no pending authorization", kEventLimit))
        << shell.err();
    EXPECT_EQ(shell.phases(second), std::vector<std::string>{"process_entry"});

    const std::string loaded = loaded_objects(loader_log, second);
    ASSERT_NE(loaded.find("libgio-2.0.so"), std::string::npos) << "the loader's report is missing:\n" << loaded;
    for (const char* library :
         {"libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk", "libsoup-3.0.so", "libX11.so",
          "libcurl.so", "libsecret-1.so", "libarchive.so", "libsodium.so", "libicuuc.so"})
        EXPECT_EQ(loaded.find(library), std::string::npos) << library << " was loaded:\n" << loaded;

    // The primary is the same process, still running its window.
    EXPECT_FALSE(test_support::process_gone(primary));
    EXPECT_EQ(executable_of(primary), "lumovane-desktop-shell");
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit));
}

// A launch the running shell refuses (it hands over more than the shell
// takes) is no success: it says why on standard error and fails, whether
// the launcher or the shell itself made the hand-over. The shell goes on,
// and a launch after it is handed over as ever.
TEST(LauncherEndToEnd, ALaunchTheShellRefusesSaysWhyAndFails) {
    ShellProcess shell("launcher-refused");
    const pid_t primary = shell.start();
    ASSERT_GT(primary, 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    const struct {
        const char* name;
        const char* program;
    } cases[] = {
        {"the launcher", "lumovane-desktop"},
        {"the shell", "lumovane-desktop-shell"},
    };
    int refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell.set_program(fs::path(LUMOVANE_BINARY_DIR) / c.program);
        const std::size_t before = shell.err().size();
        const pid_t second = shell.start({std::string(70 * 1024, 'x')});
        ASSERT_GT(second, 0);
        const auto code = shell.wait_exit(kEventLimit, second);
        ASSERT_TRUE(code.has_value());
        EXPECT_NE(*code, 0);
        EXPECT_NE(shell.err().find("Lumovane is already running and refused this launch: the hand-over is larger "
                                   "than 65536 bytes\n",
                                   before),
                  std::string::npos)
            << shell.err();
        ++refused;
        EXPECT_TRUE(poll_until(
            [&] {
                const std::string log = shell.log();
                int count = 0;
                for (auto at = log.find("refused a second launch: it handed over "); at != std::string::npos;
                     at = log.find("refused a second launch: it handed over ", at + 1))
                    ++count;
                return count == refused;
            },
            kEventLimit))
            << shell.log();
    }
    shell.set_program(fs::path(LUMOVANE_BINARY_DIR) / "lumovane-desktop");
    const pid_t next = shell.start({"--lumovane-autostart"});
    ASSERT_GT(next, 0);
    EXPECT_EQ(shell.wait_exit(kEventLimit, next), std::optional<int>(0));
    EXPECT_FALSE(test_support::process_gone(primary));
}

// With no shell running the launch becomes the shell in the same process:
// its pid, its start-up trace counted from the launcher's entry under one
// id, the key-carrying variables gone and the launcher's own variable never
// passed on to the runtime or the web engine.
TEST(LauncherEndToEnd, ALaunchWithNoShellRunningBecomesTheShellInTheSameProcess) {
    ShellProcess shell("launcher-first");
    shell.set_env("LUMOVANE_CREDENTIAL_KEY", "from-the-environment");
    shell.set_env("SECRET_KEY_BASE", "from-the-environment");
    const pid_t pid = shell.start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    EXPECT_EQ(executable_of(pid), "lumovane-desktop-shell");

    const auto phases = shell.phases(pid);
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), "process_entry");
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "process_entry"), 1);

    std::string runtime_environment;
    ASSERT_TRUE(poll_until(
        [&] { return !(runtime_environment = read_file(shell.root() / "fixture-report.txt")).empty(); }, kEventLimit));
    for (const std::string name : {"LUMOVANE_CREDENTIAL_KEY", "SECRET_KEY_BASE", kHandOffVariable})
        EXPECT_EQ(runtime_environment.find("env=" + name + "="), std::string::npos) << name;
    // The runtime reports what it inherited: the test's own variable did come.
    EXPECT_NE(runtime_environment.find("env=LUMOVANE_FIXTURE_REPORT="), std::string::npos);

    const auto web = web_content_processes(pid);
    ASSERT_FALSE(web.empty());
    for (const auto& process : web) {
        const auto environment = environment_of(process.pid);
        ASSERT_FALSE(environment.empty());
        for (const std::string name : {"LUMOVANE_CREDENTIAL_KEY", "SECRET_KEY_BASE", kHandOffVariable})
            EXPECT_FALSE(has_variable(environment, name)) << name << " reached " << process.name;
    }
}

// Two launches at once both find no shell running and both exec theirs; the
// shells' own claim of the name leaves one, to which the other hands over.
TEST(LauncherEndToEnd, TwoLaunchesAtOnceEndWithOneShell) {
    ShellProcess shell("launcher-race");
    const pid_t first = shell.start();
    const pid_t second = shell.start();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    std::optional<int> first_exit, second_exit;
    ASSERT_TRUE(poll_until(
        [&] {
            if (!first_exit) first_exit = shell.wait_exit(0ms, first);
            if (!second_exit) second_exit = shell.wait_exit(0ms, second);
            return first_exit || second_exit;
        },
        kStartLimit))
        << shell.err();
    const pid_t survivor = first_exit ? second : first;
    EXPECT_EQ(first_exit ? first_exit : second_exit, std::optional<int>(0));
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit, survivor)) << shell.err();
    EXPECT_FALSE(shell.wait_exit(500ms, survivor).has_value());
    EXPECT_EQ(executable_of(survivor), "lumovane-desktop-shell");
}

// Without a session bus there is nothing to hand over to: the launch becomes
// the shell and runs unguarded as it did before there was a launcher (it
// shows its window, which tells that the credential store on the bus cannot
// be reached), and a second such launch does the same beside it.
TEST(LauncherEndToEnd, ALaunchWithoutASessionBusBecomesTheShell) {
    ShellProcess shell("launcher-no-bus");
    shell.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (shell.root() / "no-bus").string());
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        const pid_t pid = shell.start();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit, pid)) << shell.err();
        EXPECT_EQ(shell.phases(pid).front(), "process_entry");
        EXPECT_EQ(executable_of(pid), "lumovane-desktop-shell");
    }
    EXPECT_TRUE(shell.wait_for_output("desktop startup failed: Could not connect", kEventLimit)) << shell.err();
    EXPECT_FALSE(test_support::process_gone(shell.pid()));
}

// --help and --version are answered on standard output by either program
// before the display, the session bus or a running shell is reached: with
// neither a display nor a bus, and beside a running shell whose hidden
// window a hand-over would bring back.
TEST(LauncherEndToEnd, HelpAndVersionAnswerWithoutADisplayOrTheRunningShell) {
    const struct {
        const char* argument;
        const char* begins;
        const char* holds;
    } answers[] = {
        {"--version", "lumovane-desktop ", "\n"},
        {"--help", "Usage: lumovane-desktop ", "--lumovane-autostart"},
        {"--help", "Usage: lumovane-desktop ", "lumovane://"},
    };
    const auto expect_answer = [&](ShellProcess& shell, const std::string& argument, const char* begins,
                                   const char* holds) {
        const std::size_t before = shell.out().size();
        const pid_t pid = shell.start({argument});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(shell.wait_exit(kEventLimit, pid), std::optional<int>(0));
        const std::string answer = shell.out().substr(before);
        EXPECT_EQ(answer.rfind(begins, 0), 0u) << answer;
        EXPECT_NE(answer.find(holds), std::string::npos) << answer;
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer.back(), '\n');
        EXPECT_TRUE(shell.phases(pid).empty()) << "it went on to start";
    };

    ShellProcess alone("command-line-alone");
    alone.set_env("DISPLAY", "");
    alone.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (alone.root() / "no-bus").string());
    for (const char* program : {"lumovane-desktop", "lumovane-desktop-shell"}) {
        alone.set_program(fs::path(LUMOVANE_BINARY_DIR) / program);
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(program) + " " + a.argument + " alone");
            expect_answer(alone, a.argument, a.begins, a.holds);
        }
    }
    EXPECT_EQ(alone.err(), "");

    // A start at login with a shortcut keeps the window hidden; a launch
    // handed over would show it.
    ShellProcess running("command-line-running");
    write_file(running.settings_file(), settings_file_text("local", "null", "en", R"({
    "code": "KeyK",
    "superKey": false,
    "control": true,
    "alt": true,
    "shift": false
  })"));
    const pid_t primary = running.start({"--lumovane-autostart"});
    ASSERT_GT(primary, 0);
    ASSERT_TRUE(running.wait_for_phase("runtime_page_finished", kStartLimit)) << running.err();
    // On the same bus, with an output of its own (the shell logs to its own).
    ShellProcess asker("command-line-asker");
    for (const char* program : {"lumovane-desktop", "lumovane-desktop-shell"}) {
        asker.set_program(fs::path(LUMOVANE_BINARY_DIR) / program);
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(program) + " " + a.argument + " beside a running shell");
            expect_answer(asker, a.argument, a.begins, a.holds);
        }
    }
    EXPECT_EQ(asker.out(), alone.out());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(window_viewable("Lumovane"), "0") << "a launch was handed over";
    EXPECT_FALSE(test_support::process_gone(primary));
}

}  // namespace
}  // namespace lumovane::testing
