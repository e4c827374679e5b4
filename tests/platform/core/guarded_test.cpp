/*
 * Exercises the lock around a Guarded value: an exception thrown while access is held poisons it,
 * increments from several threads all survive, and a replaced value is destroyed only after the
 * lock is released.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/core/guarded.h"

namespace {

using platform::Guarded;

TEST(Guarded, ExceptionWhileHeldPoisons) {
    Guarded<int> value;
    try {
        auto access = value.lock();
        *access = 1;
        throw std::runtime_error("fails while holding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.lock_if_healthy().has_value());
    EXPECT_DEATH(value.lock(), "poisoned");
}

TEST(Guarded, ChangesUnderTheLockAreNotLost) {
    Guarded<int> counter;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The temporary access lives until the end of the full expression, so read, add and
            // write happen under one lock: 4 threads times 10000 gives 40000.
            for (int i = 0; i < 10000; ++i) ++*counter.lock();
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter.copy(), 40000);
}

// The replaced value is destroyed after the lock is let go, so a destructor
// that reads the same state does not deadlock.
struct ReadsOnDestruction {
    // Stays null in the second object, so its destructor leaves the slot alone.
    Guarded<std::shared_ptr<ReadsOnDestruction>>* owner = nullptr;
    bool* saw_new_value = nullptr;
    ~ReadsOnDestruction() {
        if (owner) *saw_new_value = owner->copy() != nullptr;
    }
};

TEST(Guarded, ReplaceDestroysTheOldValueOutsideTheLock) {
    Guarded<std::shared_ptr<ReadsOnDestruction>> slot;
    bool saw_new_value = false;
    auto first = std::make_shared<ReadsOnDestruction>();
    first->owner = &slot;
    first->saw_new_value = &saw_new_value;
    // Moving hands over the sole reference, so the next replace runs the destructor.
    slot.replace(std::move(first));
    slot.replace(std::make_shared<ReadsOnDestruction>());
    EXPECT_TRUE(saw_new_value);
}

}  // namespace
