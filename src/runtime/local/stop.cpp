// The stop sequence of the local runtime. The runtime keeps its data
// consistent only when it shuts down by itself, so it is asked first (end of
// its standard input), then told (TERM), and only then killed; the
// data-directory lock is released last, once the process is gone.
//
// The runtime leads a process group of its own, and its child handle is
// reaped only at the very end: until then its id, and so its group's, cannot
// pass to another process, and signals to the group reach only what the
// runtime started.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/core/stderr_line.h"
#include "platform/log/log.h"
#include "platform/process/signals.h"
#include "src/runtime/local/local_runtime.h"
#include "src/runtime/local/output_capture.h"

namespace lumovane {

namespace process = platform::process;

namespace {

using Clock = std::chrono::steady_clock;

// How long the readers are given to reach the end of the runtime's output
// once it has ended, before and after what it left behind is killed.
constexpr std::chrono::milliseconds kReaderEndLimit{1000};

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The reported id when it may be signalled at all (1..2147483647 and not the
// shell itself: `kill 0` or `kill -1` would reach far more than the
// runtime), else the child's own id.
uint32_t signal_target(AppState& state, const process::ChildProcess& child) {
    if (auto reported = local_runtime_pid(state); reported && process::is_signallable_pid(*reported)) return *reported;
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

// TERM for the runtime: to its whole group when the runtime is the target
// (what it started stops with it), else to the process it reported.
void terminate(const process::ChildProcess& child, uint32_t target) {
    if (target == child.id()) process::terminate_process_group(child.id());
    else process::terminate_process(target);
}

}  // namespace

bool wait_for_exit(process::ChildProcess& child, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (Clock::now() >= deadline) return false;
        auto status = child.peek_exit();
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

void finish_local_runtime_readers(LocalRuntimeReaders readers, std::optional<uint32_t> runtime_group) {
    if (readers.threads.empty()) return;
    if (!wait_for_local_runtime_readers(readers, kReaderEndLimit) && runtime_group) {
        // Something still holds the runtime's output pipes open after it
        // ended; what it started in its own group goes with it.
        platform::log::warn(kLogLocalRuntime,
                            "desktop sidecar output stayed open after it ended; stopping what it left running");
        process::kill_process_group(*runtime_group);
        (void)wait_for_local_runtime_readers(readers, kReaderEndLimit);
    }
    // Whoever else holds them: the readers take what is buffered and end.
    readers.end();
}

void kill_local_runtime_child(process::ChildProcess& child, LocalRuntimeReaders readers) {
    process::kill_process_group(child.id());
    (void)child.kill();
    (void)child.wait_unreaped();
    finish_local_runtime_readers(std::move(readers), child.id());
    (void)child.wait();
}

namespace {

std::atomic<std::int64_t> graceful_limit_ms{LocalRuntimeStopLimits{}.graceful.count()};
std::atomic<std::int64_t> terminate_limit_ms{LocalRuntimeStopLimits{}.after_terminate.count()};

}  // namespace

LocalRuntimeStopLimits local_runtime_stop_limits() {
    return {std::chrono::milliseconds(graceful_limit_ms.load()), std::chrono::milliseconds(terminate_limit_ms.load())};
}

void set_local_runtime_stop_limits(LocalRuntimeStopLimits limits) {
#ifdef LUMOVANE_TEST_HOOKS
    graceful_limit_ms = limits.graceful.count();
    terminate_limit_ms = limits.after_terminate.count();
#else
    (void)limits;
#endif
}

void stop_local_runtime(AppState& state) {
    const LocalRuntimeStopLimits limits = local_runtime_stop_limits();
    platform::UniqueFd input = std::move(*state.local_runtime_stdin.lock());
    std::optional<process::ChildProcess> child = std::exchange(*state.local_runtime_child.lock(), std::nullopt);
    platform::UniqueFd lock_file = std::move(*state.runtime_lock_file.lock());
    const bool running = child && child->valid();
    // Asked before the request, so that an exit seen here is never taken for
    // the runtime's answer to it.
    std::optional<process::ExitStatus> ended_before;
    if (running) {
        if (auto status = child->peek_exit(); status.ok()) ended_before = *status;
    }
    // Closing the runtime's standard input is its stop request.
    input.reset();

    if (running && ended_before) {
        platform::log::info(kLogLocalRuntime, "desktop sidecar had already exited: " + ended_before->to_string());
    } else if (running) {
        uint32_t target = signal_target(state, *child);
        const auto started = Clock::now();
        if (wait_for_exit(*child, limits.graceful)) {
            platform::log::info(kLogLocalRuntime, "desktop sidecar exited gracefully after " +
                                                      std::to_string(elapsed_ms(started)) + " ms");
        } else {
            platform::log::warn(kLogLocalRuntime, "desktop sidecar did not exit within " +
                                                      std::to_string(limits.graceful.count()) +
                                                      " ms; sending terminate");
            target = live_target(*child, target);
            terminate(*child, target);
            if (wait_for_exit(*child, limits.after_terminate)) {
                platform::log::info(kLogLocalRuntime, "desktop sidecar exited after terminate in " +
                                                          std::to_string(elapsed_ms(started)) + " ms total");
            } else {
                platform::log::warn(kLogLocalRuntime, "desktop sidecar did not exit within " +
                                                          std::to_string(limits.after_terminate.count()) +
                                                          " ms after terminate; forcing shutdown");
                target = live_target(*child, target);
                if (target != child->id()) process::kill_process(target);
                process::kill_process_group(child->id());
                (void)child->kill();
                (void)child->wait_unreaped();
            }
        }
    }
    finish_local_runtime_readers(take_local_runtime_readers(state),
                                 running ? std::optional<uint32_t>(child->id()) : std::nullopt);
    clear_local_runtime_state(state);
    // Reaped only now: the group's id stayed the runtime's while its readers
    // were being ended.
    if (running) (void)child->wait();
    child.reset();
    lock_file.reset();
}

}  // namespace lumovane
