#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "platform/process/child_process.h"

namespace {

using platform::process::ChildProcess;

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

}  // namespace
