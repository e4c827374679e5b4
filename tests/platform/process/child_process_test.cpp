#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/unique_fd.h"
#include "platform/process/child_process.h"
#include "tests/support/files.h"

namespace {

using platform::UniqueFd;
using platform::process::ChildProcess;
using platform::process::SpawnRequest;

pid_t start_child(void (*body)()) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

TEST(ChildProcessHandle, ReportsAndCachesExitStatus) {
    struct Case {
        void (*body)();
        std::string text;
    } cases[] = {
        {[] { _exit(3); }, "exit status: 3"},
        {[] { _exit(0); }, "exit status: 0"},
        {[] { raise(SIGKILL); }, "signal: 9 (SIGKILL)"},
        {[] { raise(SIGTERM); }, "signal: 15 (SIGTERM)"},
    };
    for (const auto& c : cases) {
        ChildProcess child(start_child(c.body));
        auto status = child.wait();
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ(status->to_string(), c.text);
        // The cached status answers later questions; the reaped id is never signalled.
        auto again = child.try_wait();
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->value(), *status);
        EXPECT_TRUE(child.kill().ok());
    }
}

TEST(ChildProcessHandle, TryWaitOnRunningChildThenKill) {
    ChildProcess child(start_child([] { pause(); }));
    auto running = child.try_wait();
    ASSERT_TRUE(running.ok());
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child.kill().ok());
    auto status = child.wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->signal(), SIGKILL);

    ChildProcess moved = std::move(child);
    EXPECT_EQ(moved.exit_status(), status.value());
    EXPECT_FALSE(child.valid());  // NOLINT(bugprone-use-after-move)
}

// A handed-over child is left for its new owner to reap.
TEST(ChildProcessHandle, HandOverLeavesTheChildUnreaped) {
    pid_t pid = 0;
    {
        ChildProcess child(start_child([] { _exit(4); }));
        child.pause_until_exit(std::chrono::seconds(30));
        pid = child.hand_over();
        EXPECT_FALSE(child.valid());
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    EXPECT_EQ(platform::process::ExitStatus(raw).code(), 4);
}

// What the child reads from the pipe given as its descriptor 3, to its end.
std::string read_to_end(UniqueFd& fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(Spawn, TheChildGetsWhatTheRequestNamesAndNothingElse) {
    test_support::TempDir dir("lumovane-spawn");
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    // Neither close-on-exec nor named: it must not reach the child.
    UniqueFd stray(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(stray.valid());

    // The shell's folder, its own descriptors (listed by another process),
    // its environment and its group.
    const std::string script =
        "exec >&3; pwd; ls /proc/$$/fd | sed 's/^/fd /'; env; "
        "read -r _ _ _ _ group _ < /proc/$$/stat; echo \"group $group\"";
    auto child = platform::process::spawn({
        .argv = {"/bin/sh", "-c", script},
        .environment = std::vector<std::string>{"ONLY=this"},
        .descriptors = {{3, write_end.get()}},
        .working_dir = dir.path(),
        .own_process_group = true,
    });
    ASSERT_TRUE(child.ok()) << child.error();
    write_end.reset();
    const std::string seen = read_to_end(read_end);
    auto status = child->wait();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(status->success()) << status->to_string();

    std::vector<std::string> lines;
    for (size_t at = 0; at < seen.size();) {
        const size_t end = seen.find('\n', at);
        lines.push_back(seen.substr(at, end - at));
        at = end == std::string::npos ? seen.size() : end + 1;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::filesystem::path(lines[0]), std::filesystem::canonical(dir.path()));
    std::vector<std::string> descriptors, environment;
    std::string group;
    for (const auto& line : std::vector<std::string>(lines.begin() + 1, lines.end())) {
        if (line.starts_with("fd ")) {
            descriptors.push_back(line.substr(3));
        } else if (line.starts_with("group ")) {
            group = line.substr(6);
        } else if (!line.starts_with("PWD=") && !line.starts_with("_=") && !line.starts_with("SHLVL=")) {
            // The shell itself adds PWD, and some shells _ and SHLVL.
            environment.push_back(line);
        }
    }
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(environment, std::vector<std::string>{"ONLY=this"});
    EXPECT_EQ(group, std::to_string(child->id()));
}

// Each step of the set-up is checked: a failed one fails the call and no
// program runs, in the wrong folder or with a descriptor missing.
TEST(Spawn, AFailedSetUpStepIsAnErrorAndNothingRuns) {
    test_support::TempDir dir("lumovane-spawn");
    const std::filesystem::path marker = dir.path() / "ran";
    const std::string touch = "touch '" + marker.string() + "'";
    int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(closed, 0);
    ::close(closed);
    struct Case {
        const char* what;
        SpawnRequest request;
        std::string error;
    } cases[] = {
        {"missing working folder",
         {.argv = {"/bin/sh", "-c", touch}, .working_dir = dir.path() / "missing"},
         "No such file or directory"},
        {"working folder that is a file",
         {.argv = {"/bin/sh", "-c", touch}, .working_dir = "/dev/null"},
         "Not a directory"},
        {"descriptor that is not open",
         {.argv = {"/bin/sh", "-c", touch}, .descriptors = {{3, closed}}},
         "Bad file descriptor"},
        {"negative descriptor number",
         {.argv = {"/bin/sh", "-c", touch}, .descriptors = {{-1, 0}}},
         "Bad file descriptor"},
        {"descriptor number beyond the limit",
         {.argv = {"/bin/sh", "-c", touch}, .descriptors = {{1 << 30, 0}}},
         "Invalid argument"},
        {"program that is not there", {.argv = {"/nonexistent/program"}}, "No such file or directory"},
        {"no program", {}, "Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto child = platform::process::spawn(c.request);
        ASSERT_FALSE(child.ok());
        EXPECT_NE(child.error().find(c.error), std::string::npos) << child.error();
    }
    // Every case's program would have left the marker.
    EXPECT_FALSE(std::filesystem::exists(marker));
    auto control = platform::process::spawn({.argv = {"/bin/sh", "-c", touch}});
    ASSERT_TRUE(control.ok()) << control.error();
    ASSERT_TRUE(control->wait().ok());
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
