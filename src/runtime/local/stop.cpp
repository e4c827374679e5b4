// The stop sequence of the local runtime. The runtime keeps its data
// consistent only when it shuts down by itself, so it is asked first (end of
// its standard input), then told (TERM), and only then killed; the
// data-directory lock is released last, once the process is gone.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/log/log.h"
#include "platform/core/stderr_line.h"
#include "platform/process/signals.h"
#include "src/runtime/local/local_runtime.h"

namespace lumovane {

namespace process = platform::process;

namespace {

using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The reported id when it may be signalled at all (1..2147483647 and not the
// shell itself: `kill 0` or `kill -1` would reach far more than the
// runtime), else the child's own id.
uint32_t signal_target(AppState& state, const process::ChildProcess& child) {
    if (auto reported = sidecar_pid(state); reported && process::is_signallable_pid(*reported)) return *reported;
    return child.id();
}

// The target while it lives; once a reported process is gone (or no longer
// ours to signal) the shell's own child is the one left to stop. The child
// alone says whether the runtime has exited: a gone reported process with a
// running child is no exit.
uint32_t live_target(const process::ChildProcess& child, uint32_t target) {
    if (target == child.id() || process::process_is_alive(target)) return target;
    return child.id();
}

}  // namespace

bool wait_for_exit(process::ChildProcess& child, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (Clock::now() >= deadline) return false;
        auto status = child.try_wait();
        if (!status.ok()) {
            platform::write_stderr_line("failed while waiting for sidecar shutdown: " + status.error());
            return false;
        }
        if (status->has_value()) return true;
        // The 100 ms poll interval, cut short when the child itself exits so
        // that a prompt shutdown is seen at once.
        child.pause_until_exit(std::chrono::milliseconds(100));
    }
}

void kill_sidecar_child(process::ChildProcess& child) {
    (void)child.kill();
    (void)child.wait();
}

namespace {

std::atomic<std::int64_t> graceful_limit_ms{SidecarStopLimits{}.graceful.count()};
std::atomic<std::int64_t> terminate_limit_ms{SidecarStopLimits{}.after_terminate.count()};

}  // namespace

SidecarStopLimits sidecar_stop_limits() {
    return {std::chrono::milliseconds(graceful_limit_ms.load()), std::chrono::milliseconds(terminate_limit_ms.load())};
}

void set_sidecar_stop_limits(SidecarStopLimits limits) {
#ifdef LUMOVANE_TEST_HOOKS
    graceful_limit_ms = limits.graceful.count();
    terminate_limit_ms = limits.after_terminate.count();
#else
    (void)limits;
#endif
}

void stop_sidecar(AppState& state) {
    const SidecarStopLimits limits = sidecar_stop_limits();
    {
        platform::UniqueFd input = std::move(*state.sidecar_stdin.lock());
        // Closing it (at the end of this block) is the runtime's stop request.
    }
    std::optional<process::ChildProcess> child = std::exchange(*state.sidecar_child.lock(), std::nullopt);
    platform::UniqueFd lock_file = std::move(*state.runtime_lock_file.lock());

    if (child && child->valid()) {
        uint32_t target = signal_target(state, *child);
        const auto started = Clock::now();
        if (wait_for_exit(*child, limits.graceful)) {
            platform::log::info(kSidecarLogTarget, "desktop sidecar exited gracefully after " +
                                                       std::to_string(elapsed_ms(started)) + " ms");
        } else {
            platform::log::warn(kSidecarLogTarget,
                                "desktop sidecar did not exit within " + std::to_string(limits.graceful.count()) +
                                    " ms; sending terminate");
            target = live_target(*child, target);
            process::terminate_process(target);
            if (wait_for_exit(*child, limits.after_terminate)) {
                platform::log::info(kSidecarLogTarget, "desktop sidecar exited after terminate in " +
                                                           std::to_string(elapsed_ms(started)) +
                                                           " ms total");
            } else {
                platform::log::warn(
                    kSidecarLogTarget,
                    "desktop sidecar did not exit within " + std::to_string(limits.after_terminate.count()) +
                        " ms after terminate; forcing shutdown");
                process::kill_process(live_target(*child, target));
                kill_sidecar_child(*child);
            }
        }
    }
    join_sidecar_readers(state);
    clear_sidecar_state(state);
    child.reset();
    lock_file.reset();
}

}  // namespace lumovane
