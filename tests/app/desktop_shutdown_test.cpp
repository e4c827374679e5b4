// The shutdown's own state without a display: who begins it, which exit
// requests the exit sequence holds back, and the code it ends with.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <optional>
#include <thread>
#include <vector>

#include "src/app/desktop_shutdown.h"

namespace lumovane {
namespace {

// With no failure code kept, the exit code reads 0.
TEST(DesktopShutdownTest, FreshShutdownHasNotBegun) {
    DesktopShutdown shutdown;
    EXPECT_FALSE(shutdown.is_shutting_down());
    EXPECT_EQ(shutdown.exit_code(), 0);
}

// Repeated because a race between threads may not show in a single round.
TEST(DesktopShutdownTest, BeginShutdownOnceAcrossThreads) {
    for (int round = 0; round < 50; ++round) {
        DesktopShutdown shutdown;
        std::atomic<int> winners{0};
        // Releases the threads together to make the calls collide. The count must equal the number
        // of threads started below, or they would wait forever.
        std::barrier sync(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                sync.arrive_and_wait();
                if (shutdown.mark_begun()) ++winners;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(winners.load(), 1);
        EXPECT_TRUE(shutdown.is_shutting_down());
        // A later call loses as well, even from a single thread after the race is over.
        EXPECT_FALSE(shutdown.mark_begun());
    }
}

// NotStarted means the shutdown has begun but no exit sequence runs, as with a restart.
enum class Sequence { NotStarted, Running, Finished };

// Nothing is held back before the sequence, everything is while it runs, and afterwards a request
// passes if its code equals the kept one. With 4 kept, a request for 4 passes and 0 is held back;
// with 0 kept, a request without a code passes because it counts as 0.
TEST(DesktopShutdownTest, ExitRequestsHeldBackUntilTheSequenceEndsWithItsCode) {
    struct Case {
        const char* name;
        Sequence sequence;
        int failure_code;  // kept before the sequence began
        std::optional<int> requested;
        bool held_back;
    } cases[] = {
        {"a restart's shutdown lets a plain exit through", Sequence::NotStarted, 0, std::nullopt, false},
        {"a restart's shutdown lets a coded exit through", Sequence::NotStarted, 0, 3, false},
        {"while running, a second signal", Sequence::Running, 0, 0, true},
        {"while running, a request with no code", Sequence::Running, 0, std::nullopt, true},
        {"while running, even the sequence's own code", Sequence::Running, 4, 4, true},
        {"finished, its own code 0", Sequence::Finished, 0, 0, false},
        {"finished, no code counts as 0", Sequence::Finished, 0, std::nullopt, false},
        {"finished, its own failure code", Sequence::Finished, 4, 4, false},
        {"finished, another code", Sequence::Finished, 0, 1, true},
        {"finished, 0 when the sequence ends with a failure code", Sequence::Finished, 4, 0, true},
    };
    for (const auto& c : cases) {
        DesktopShutdown shutdown;
        shutdown.keep_exit_code(c.failure_code);
        ASSERT_TRUE(shutdown.mark_begun());
        // A finished sequence goes through running first, so its rows make both calls in that
        // order.
        if (c.sequence != Sequence::NotStarted) shutdown.exit_sequence_running();
        if (c.sequence == Sequence::Finished) shutdown.exit_sequence_finished();
        EXPECT_EQ(shutdown.holds_back_exit(c.requested), c.held_back) << c.name;
    }
}

// Zero never counts as a failure: {0, 4} ends with 4, and {2, 0} stays at 2. Once a nonzero code
// is kept, a later one does not replace it, so {3, 5} gives 3.
TEST(DesktopShutdownTest, TheFirstFailureCodeIsKept) {
    struct Case {
        std::vector<int> kept;
        int expected;
    } cases[] = {
        {{}, 0},
        {{0}, 0},
        {{1}, 1},
        {{3, 5}, 3},
        {{0, 4}, 4},
        {{2, 0}, 2},
    };
    for (const auto& c : cases) {
        DesktopShutdown shutdown;
        for (int code : c.kept) shutdown.keep_exit_code(code);
        EXPECT_EQ(shutdown.exit_code(), c.expected) << c.kept.size();
    }
}

}  // namespace
}  // namespace lumovane
