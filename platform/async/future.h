#pragma once
// A one-shot result handed from the thread that produces it to the thread
// that waits for it, or to a continuation. Failures travel as error texts:
// a task that throws, or a promise dropped before it was fulfilled, gives
// the waiter an error instead of a value.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/catching.h"
#include "platform/async/unique_function.h"
#include "platform/core/result.h"
#include "platform/core/stderr_line.h"

namespace platform::async {

namespace detail {

template <typename T>
struct SharedState {
    std::mutex mutex;
    std::condition_variable ready_cv;
    std::optional<Result<T>> result;
    bool retrieved = false;
    // Continuations run once, on the thread that fulfils the state (or at
    // once on the registering thread when the state is already fulfilled).
    std::vector<UniqueFunction> continuations;

    void fulfil(Result<T> value) {
        std::vector<UniqueFunction> to_run;
        {
            std::lock_guard lock(mutex);
            if (result) return;
            result.emplace(std::move(value));
            to_run.swap(continuations);
        }
        ready_cv.notify_all();
        for (auto& fn : to_run) run_guarded(fn);
    }

    // A continuation may run inside a promise's destructor, where an
    // escaping exception would end the process.
    static void run_guarded(UniqueFunction& fn) {
        run_logging_failure(fn, "future continuation failed", "future continuation failed");
    }

    void on_ready(UniqueFunction fn) {
        {
            std::lock_guard lock(mutex);
            if (!result) {
                continuations.push_back(std::move(fn));
                return;
            }
        }
        run_guarded(fn);
    }
};

}  // namespace detail

template <typename T>
class Future;

// The producing end. Dropping an unfulfilled promise fails its future with
// the abandon text, so a waiter never blocks on work that will not happen.
template <typename T>
class Promise {
public:
    explicit Promise(std::string abandon_text = "task was dropped before it completed")
        : state_(std::make_shared<detail::SharedState<T>>()), abandon_text_(std::move(abandon_text)) {}
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;
    Promise(Promise&&) noexcept = default;
    Promise& operator=(Promise&& other) noexcept {
        if (this != &other) {
            abandon();
            state_ = std::move(other.state_);
            abandon_text_ = std::move(other.abandon_text_);
        }
        return *this;
    }
    ~Promise() { abandon(); }

    Future<T> future() const { return Future<T>(state_); }

    // Fulfils with a value (or, for Promise<void>, with success).
    template <typename... Args>
    void set_value(Args&&... args) {
        if (!state_) return;
        if constexpr (std::is_void_v<T>) {
            static_assert(sizeof...(Args) == 0);
            state_->fulfil(Result<void>());
        } else {
            state_->fulfil(Result<T>(T(std::forward<Args>(args)...)));
        }
        state_.reset();
    }
    void set_error(std::string text) {
        if (!state_) return;
        state_->fulfil(Result<T>(make_error(std::move(text))));
        state_.reset();
    }
    void set_result(Result<T> result) {
        if (!state_) return;
        state_->fulfil(std::move(result));
        state_.reset();
    }

private:
    void abandon() {
        if (state_) state_->fulfil(Result<T>(make_error(abandon_text_)));
        state_.reset();
    }

    std::shared_ptr<detail::SharedState<T>> state_;
    std::string abandon_text_;
};

// The waiting end; move-only. get() hands the result out once.
template <typename T>
class Future {
public:
    Future() = default;
    explicit Future(std::shared_ptr<detail::SharedState<T>> state) : state_(std::move(state)) {}
    Future(const Future&) = delete;
    Future& operator=(const Future&) = delete;
    Future(Future&&) noexcept = default;
    Future& operator=(Future&&) noexcept = default;

    bool valid() const { return state_ != nullptr; }

    bool ready() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }

    // Blocks until the result is there. Never call it on a thread that the
    // producer needs (the main thread waiting for work posted to itself).
    void wait() const {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        state_->ready_cv.wait(lock, [&] { return state_->result.has_value(); });
    }

    // Waits at most `timeout`; true when the result is there.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        if (!state_) return true;
        std::unique_lock lock(state_->mutex);
        return state_->ready_cv.wait_for(lock, timeout, [&] { return state_->result.has_value(); });
    }

    // Runs to completion: waits, then hands the result out (once; a second
    // call gives an error).
    Result<T> get() {
        if (!state_) return make_error("future has no state");
        wait();
        std::lock_guard lock(state_->mutex);
        if (state_->retrieved) return make_error("future result was already taken");
        state_->retrieved = true;
        return std::move(*state_->result);
    }

    // Calls `fn(Result<T>)` once the result is there, on the fulfilling
    // thread (or at once when already fulfilled). Consumes the future.
    template <typename F>
    void then(F fn) {
        auto state = std::move(state_);
        if (!state) {
            fn(Result<T>(make_error("future has no state")));
            return;
        }
        auto raw = state.get();
        raw->on_ready([state = std::move(state), fn = std::move(fn)]() mutable {
            std::optional<Result<T>> value;
            {
                std::lock_guard lock(state->mutex);
                if (state->retrieved) {
                    value.emplace(make_error("future result was already taken"));
                } else {
                    state->retrieved = true;
                    value.emplace(std::move(*state->result));
                }
            }
            fn(std::move(*value));
        });
    }

private:
    std::shared_ptr<detail::SharedState<T>> state_;
};

// Fulfils `promise` with what `fn()` gives: its value, or the Result<T> it
// returns as it is. A throw fails the promise with "<failure>: <reason>", or
// `unknown` for an exception that is not a std::exception.
template <typename T, typename F>
void fulfil_by_calling(Promise<T>& promise, F& fn, std::string_view failure, std::string_view unknown) {
    using R = std::invoke_result_t<F&>;
    run_catching(
        [&] {
            if constexpr (std::is_same_v<R, Result<T>>) {
                promise.set_result(fn());
            } else if constexpr (std::is_void_v<R>) {
                fn();
                promise.set_value();
            } else {
                promise.set_value(fn());
            }
        },
        failure, unknown, [&](std::string text) { promise.set_error(std::move(text)); });
}

// A future that is already fulfilled.
template <typename T>
Future<T> ready_future(Result<T> result) {
    Promise<T> promise;
    auto future = promise.future();
    promise.set_result(std::move(result));
    return future;
}

}  // namespace platform::async
