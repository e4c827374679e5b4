#pragma once
// A value under its own mutex: readers copy it out, writers replace or change
// it, each under the lock, and no reference escapes the lock.
//
// A thread that leaves the lock through an exception poisons it: whatever it
// was changing may be half done, so every later access ends the process,
// except through lock_if_healthy().

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/core/stderr_line.h"

namespace platform {

template <typename T>
class Guarded {
public:
    class Access {
    public:
        Access(Access&&) = default;
        Access& operator=(Access&&) = delete;
        ~Access() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
                owner_->poisoned_ = true;
            }
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        friend class Guarded;
        explicit Access(Guarded& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    Guarded() = default;
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Blocks for the lock; a poisoned lock is fatal.
    Access lock() {
        Access access(*this);
        if (poisoned_) {
            write_stderr_line("fatal: a lock of the desktop state was poisoned");
            std::abort();
        }
        return access;
    }

    // Blocks for the lock; none when it is poisoned (the lock is released).
    std::optional<Access> lock_if_healthy() {
        Access access(*this);
        if (poisoned_) return std::nullopt;
        return access;
    }

    // Copies the value out under the lock.
    T copy() { return *lock(); }

    // Replaces the value under the lock; the old one is destroyed after the
    // lock is released.
    void replace(T value) {
        {
            auto access = lock();
            std::swap(*access, value);
        }
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // written and read only under mutex_
    T value_{};
};

}  // namespace platform
