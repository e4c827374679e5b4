#pragma once
// Work for the main thread: the thread that owns the default GMainContext
// and runs its loop (the GTK thread). Other threads post closures to it;
// invoke() also waits for the result. Posted closures run in posting order
// at default priority. Only GLib is used, so this works without a display.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"
#include "platform/async/unique_function.h"
#include "platform/core/checks.h"
#include "platform/core/result.h"

namespace platform::async {

namespace detail {
template <typename T>
struct IsResult : std::false_type {};
template <typename U>
struct IsResult<Result<U>> : std::true_type {
    using value_type = U;
};
template <typename R, bool = IsResult<R>::value>
struct InvokeTraits {
    using value = R;
};
template <typename R>
struct InvokeTraits<R, true> {
    using value = typename IsResult<R>::value_type;
};
template <typename R>
using InvokeValue = typename InvokeTraits<R>::value;
template <typename R>
using InvokeResult = Result<InvokeValue<R>>;
}  // namespace detail

class MainThread {
public:
    // Marks the calling thread as the main thread and starts accepting work.
    // Call once, on the thread that will iterate the default main context,
    // before its loop runs.
    static void attach();
    // Stops accepting work and drops what is queued (waiting invokers get an
    // error). Called on the main thread when its loop has ended.
    static void detach();

    static bool is_current();
    static bool is_attached();
    // The calling thread is the main thread, or none has been marked yet
    // (an application being built): what PLATFORM_EXPECT_MAIN_THREAD checks.
    static bool is_current_or_unmarked();

    // Queues `fn` for the main thread; false when no main thread accepts work.
    // From the main thread itself this queues too (it never runs inline).
    static bool post(UniqueFunction fn);

    // Runs `fn()` on the main thread and returns its value: directly when
    // called on the main thread, otherwise posted and waited for. A `fn`
    // that returns Result<U> gives Result<U> (not nested). The error is
    // "main thread is not running" when the work could not run there.
    // Never hold a lock the main thread may need while waiting here.
    template <typename F>
    static auto invoke(F&& fn) -> detail::InvokeResult<std::invoke_result_t<std::decay_t<F>&>> {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        using Out = detail::InvokeResult<R>;
        using V = detail::InvokeValue<R>;
        if (is_current()) {
            if constexpr (detail::IsResult<R>::value) {
                return fn();
            } else if constexpr (std::is_void_v<R>) {
                fn();
                return Out();
            } else {
                return Out(fn());
            }
        }
        Promise<V> promise(not_running_text());
        auto future = promise.future();
        bool posted = post([promise = std::move(promise), fn = std::decay_t<F>(std::forward<F>(fn))]() mutable {
            fulfil_by_calling(promise, fn, "main-thread call failed", "main-thread call failed");
        });
        if (!posted) return make_error(not_running_text());
        return future.get();
    }

    static std::string not_running_text() { return "main thread is not running"; }
};

}  // namespace platform::async

// First thing in a function for the main thread only: in the checked builds
// (platform/core/checks.h) a call from another thread stops the program.
#define PLATFORM_EXPECT_MAIN_THREAD() \
    PLATFORM_CHECK(::platform::async::MainThread::is_current_or_unmarked(), "main thread only")
