#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/process/child_process.h"
#include "platform/process/signals.h"
#include "tests/platform/process/test_path.h"

namespace {

using namespace platform::process;

TEST(ProcessSignals, SignalsReachARealChild) {
    struct {
        void (*operation)(uint32_t);
        int expected_signal;
    } cases[] = {{terminate_process, SIGTERM}, {kill_process, SIGKILL}};
    for (const auto& c : cases) {
        auto child = spawn({.argv = {"sleep", "30"}});
        ASSERT_TRUE(child.ok()) << child.error();
        auto id = child->id();
        EXPECT_TRUE(process_is_alive(id));
        c.operation(id);
        auto exit = child->wait();
        ASSERT_TRUE(exit.ok()) << exit.error();
        EXPECT_EQ(exit->code(), std::nullopt);
        EXPECT_EQ(exit->signal(), c.expected_signal);
        // Reaped: the id no longer names a process of ours.
        EXPECT_FALSE(process_is_alive(id));
    }
}

TEST(ProcessSignals, KillProgramGetsSignalAndDecimalId) {
    FakePrograms fakes;
    fakes.add("kill", "exit 0");
    struct {
        void (*operation)(uint32_t);
        const char* signal_arg;
    } cases[] = {{terminate_process, "-TERM"}, {kill_process, "-KILL"}};
    for (const auto& c : cases) {
        fakes.forget("kill");
        c.operation(4242);
        EXPECT_EQ(fakes.recorded("kill"), std::string("2\n") + c.signal_arg + "\n4242\n");
    }
    fakes.forget("kill");
    EXPECT_TRUE(process_is_alive(2147483647u));
    EXPECT_EQ(fakes.recorded("kill"), "2\n-0\n2147483647\n");
}

TEST(ProcessSignals, UnsafeIdsAreNeverHandedToKill) {
    FakePrograms fakes;
    fakes.add("kill", "exit 0");
    const uint32_t own = static_cast<uint32_t>(::getpid());
    // 0 is our own process group; above INT32_MAX `kill` reads -1 and up.
    for (uint32_t pid : {0u, own, 2147483648u, 4294967295u, 4294967294u}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(is_signallable_pid(pid));
        terminate_process(pid);
        kill_process(pid);
        EXPECT_FALSE(process_is_alive(pid));
        EXPECT_FALSE(fakes.ran("kill"));
    }
}

TEST(ProcessSignals, AliveProbeFollowsKillExitStatus) {
    struct {
        const char* script_tail;  // empty: no kill on the search path
        bool expected;
    } cases[] = {{"exit 0", true}, {"exit 1", false}, {"kill -TERM $$", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script_tail);
        FakePrograms fakes(/*replace_path=*/true);
        if (*c.script_tail) fakes.add("kill", c.script_tail);
        EXPECT_EQ(process_is_alive(4242), c.expected);
    }
}

TEST(ChildProcess, ReportsExitCodeSignalAndStartFailure) {
    auto code = run_program({"sh", "-c", "exit 7"});
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(code->code(), 7);

    auto signalled = run_program({"sh", "-c", "kill -KILL $$"});
    ASSERT_TRUE(signalled.ok());
    EXPECT_EQ(signalled->code(), std::nullopt);
    EXPECT_EQ(signalled->signal(), SIGKILL);

    auto missing = run_program({"lumovane-no-such-program"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // A helper that hangs is killed at the limit, not waited on forever.
    const auto started = std::chrono::steady_clock::now();
    auto overdue = run_program({"sleep", "30"}, std::chrono::milliseconds(200));
    ASSERT_FALSE(overdue.ok());
    EXPECT_EQ(overdue.error(), "sleep did not finish within 200 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(ChildProcess, DescriptorsAboveStandardErrorAreNotInherited) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
    auto exit = run_program({"sh", "-c", "test ! -e /proc/self/fd/" + std::to_string(fds[1])});
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(exit.ok());
    EXPECT_TRUE(exit->success());
}

}  // namespace
