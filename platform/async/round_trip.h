#pragma once
// The trip a handler on the main thread takes when it has to wait (for I/O,
// a child process, a runtime start) without holding the loop: the waiting
// work goes to the blocking pool and what is done with its result comes
// back to the main thread.

#include <memory>
#include <type_traits>
#include <utility>

#include "platform/async/main_thread.h"
#include "platform/async/runtime.h"
#include "platform/async/unique_function.h"

namespace platform::async {

// Runs `work()` on the blocking pool of `runtime`, then `then(result)` on the
// main thread (`then()` for work that returns nothing); true once the work is
// queued. When the trip cannot be made, `otherwise()` runs in place of
// `then`, once: on the calling thread, before false is returned, when the
// pool refuses the work; on the pool thread when the main thread no longer
// takes work by the time the work is done. Like any posted work, work still
// queued when its run time shuts down and a continuation still queued when
// the main loop ends are dropped unrun. A throw from `work` is logged by the
// pool, and neither then runs. Each of the three may be move-only.
template <typename Work, typename Then, typename Otherwise>
bool run_blocking_then_on_main(Work work, Then then, Otherwise otherwise, Runtime& runtime = Runtime::shared()) {
    using Produced = std::invoke_result_t<Work&>;
    // Shared by the job and this call; a refused job never runs, so only one
    // of the two can find the trip broken.
    auto fallback = std::make_shared<Otherwise>(std::move(otherwise));
    const bool queued = runtime.post_blocking([work = std::move(work), then = std::move(then), fallback]() mutable {
        UniqueFunction back;
        if constexpr (std::is_void_v<Produced>) {
            work();
            back = [then = std::move(then)]() mutable { then(); };
        } else {
            back = [then = std::move(then), result = work()]() mutable { then(std::move(result)); };
        }
        if (!MainThread::post(std::move(back))) (*fallback)();
    });
    if (!queued) (*fallback)();
    return queued;
}

}  // namespace platform::async
