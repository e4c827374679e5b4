// The rules the checked builds keep by code: a name or a state type is
// registered once, and the main thread's functions run on it alone.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/async/main_thread.h"
#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "platform/shell/downloads.h"

namespace platform::shell {
namespace {

#ifdef PLATFORM_CHECKS

class CheckedRules : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void nothing(const AppHandle&, const Window&, const CommandRequest&, const Responder&) {}

TEST_F(CheckedRules, ASecondRegistrationOfANameOrTypeStopsTheProgram) {
    EXPECT_DEATH(
        {
            AppBuilder builder;
            builder.add_builtin_command("plugin:probe|run", nothing);
            builder.add_builtin_command("plugin:probe|run", nothing);
        },
        "broken rule in add_builtin_command: a built-in command's name is registered once");
    // The shell's own window commands take their names first.
    EXPECT_DEATH(
        {
            AppBuilder builder;
            builder.add_builtin_command("plugin:window|hide", nothing);
        },
        "registered once");
    EXPECT_DEATH(
        {
            AppBuilder builder;
            builder.manage<int>(1);
            builder.manage<int>(2);
        },
        "broken rule in add_state: a shared state's type is registered once");

    // Names and types of their own register side by side.
    AppBuilder builder;
    builder.add_builtin_command("plugin:probe|run", nothing);
    builder.add_builtin_command("plugin:probe|stop", nothing);
    builder.manage<int>(1);
    builder.manage<long>(2);
}

TEST_F(CheckedRules, AMainThreadFunctionCalledFromAnotherThreadStopsTheProgram) {
    EXPECT_DEATH(
        {
            async::MainThread::attach();
            AppCore core;
            std::thread([&core] { end_running_downloads(core); }).join();
        },
        "broken rule in end_running_downloads: main thread only");
    // On the main thread it runs.
    async::MainThread::attach();
    AppCore core;
    end_running_downloads(core);
    async::MainThread::detach();
}

#else

TEST(CheckedRules, NeedTheCheckedBuild) { GTEST_SKIP() << "configured without LUMOVANE_CHECKS"; }

#endif

}  // namespace
}  // namespace platform::shell
