#pragma once
// The shared asynchronous run time: a fixed pool of workers for short tasks,
// a separate bounded pool for blocking jobs (file and network I/O, waiting
// on child processes, waiting for the main thread or for another job) so
// that they cannot starve the tasks, and one timer thread. Work that waits
// belongs on the blocking pool, never on the short-task workers: a fixed
// pool held by waiters answers nothing else. Nothing here touches GTK;
// results come back as futures.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"
#include "platform/async/unique_function.h"
#include "platform/core/result.h"

namespace platform::async {

class Runtime;

// A scheduled timer. Dropping the handle does not cancel the timer.
class TimerHandle {
public:
    TimerHandle() = default;
    // True when the timer was cancelled before its callback started.
    bool cancel();
    bool active() const;

private:
    friend class Runtime;
    struct State;
    explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class Runtime {
public:
    struct Options {
        // 0: the number of hardware threads, at least 2.
        std::size_t workers = 0;
        // Threads for spawn_blocking, started on demand up to this number.
        std::size_t blocking_threads = 32;
        // Prefix of the worker thread names (at most 15 bytes in total).
        std::string thread_name = "async";
    };

    Runtime();
    explicit Runtime(Options options);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Shuts down (see shutdown()).
    ~Runtime();

    // Stops accepting work (posts are refused, new tasks fail), cancels
    // pending timers, lets running jobs end and joins every thread; queued
    // work that never ran fails its futures. A second call does nothing;
    // never call it from one of this run time's threads.
    void shutdown();

    // The process-wide run time. It is never destroyed, so a job still
    // running at process exit cannot hold the exit up.
    static Runtime& shared();

    // Runs `fn()` on a short-task worker; the future carries its return
    // value, or an error when it threw or the run time shut down before
    // running it. `fn` must not wait (for I/O, a lock held across I/O, the
    // main thread or another future): that is what spawn_blocking is for.
    template <typename F>
    auto spawn(F&& fn) -> Future<std::invoke_result_t<std::decay_t<F>&>> {
        return submit(Pool::Tasks, std::forward<F>(fn));
    }

    // Like spawn, on the blocking pool.
    template <typename F>
    auto spawn_blocking(F&& fn) -> Future<std::invoke_result_t<std::decay_t<F>&>> {
        return submit(Pool::Blocking, std::forward<F>(fn));
    }

    // Runs a future to completion on the calling thread.
    template <typename T>
    static Result<T> block_on(Future<T> future) {
        return future.get();
    }

    // Runs `fn` after `delay`, unless cancelled first. It runs on the timer
    // thread itself, so no pool, however busy, can hold a timer up; `fn`
    // must therefore be short and post anything longer to a pool.
    TimerHandle run_after(std::chrono::milliseconds delay, UniqueFunction fn);
    // A future fulfilled after `delay` (its continuations run on the timer
    // thread, under the same rule).
    Future<void> sleep(std::chrono::milliseconds delay);

    std::size_t worker_count() const;

    // Fire-and-forget posting; false when the run time is shutting down.
    bool post(UniqueFunction job);
    bool post_blocking(UniqueFunction job);

private:
    enum class Pool { Tasks, Blocking };
    struct Impl;

    bool enqueue(Pool pool, UniqueFunction job);

    template <typename F>
    auto submit(Pool pool, F&& fn) -> Future<std::invoke_result_t<std::decay_t<F>&>> {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        Promise<R> promise("run time shut down before the task ran");
        auto future = promise.future();
        enqueue(pool, [promise = std::move(promise), fn = std::decay_t<F>(std::forward<F>(fn))]() mutable {
            fulfil_by_calling(promise, fn, "task failed", "task failed: unknown exception");
        });
        return future;
    }

    std::unique_ptr<Impl> impl_;
};

// Shortcuts to the shared run time.
template <typename F>
auto spawn(F&& fn) {
    return Runtime::shared().spawn(std::forward<F>(fn));
}
template <typename F>
auto spawn_blocking(F&& fn) {
    return Runtime::shared().spawn_blocking(std::forward<F>(fn));
}
template <typename T>
Result<T> block_on(Future<T> future) {
    return future.get();
}
inline TimerHandle run_after(std::chrono::milliseconds delay, UniqueFunction fn) {
    return Runtime::shared().run_after(delay, std::move(fn));
}

}  // namespace platform::async
