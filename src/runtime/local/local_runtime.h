#pragma once
// The local runtime: the product's server release, started from the
// resource directory as a child process of the shell on 127.0.0.1 (the
// "sidecar" of the shell's logs). Start-up, readiness and stop.
//
// Everything here blocks its caller and is display-free; call it from the
// start-up thread or the exit sequence's worker, never while holding a lock
// of another shared state.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/shell_constants.h"
#include "platform/core/result.h"
#include "platform/url/url.h"
#include "src/access/runtime_capabilities.h"
#include "src/state/app_state.h"

namespace lumovane {

inline constexpr uint16_t kPreferredLocalRuntimePort = 51883;

using PathSource = std::function<platform::Result<std::filesystem::path>()>;
using CredentialKeySource = std::function<platform::Result<std::string>(
    const std::filesystem::path& data_dir, std::string_view service)>;

// What a start needs beyond AppState. make_local_runtime_context() fills it
// for the running shell; tests point the directories at temporary ones.
struct LocalRuntimeContext {
    AppState* state = nullptr;
    // The directory holding "desktop-release" (the executable's directory).
    PathSource resource_dir;
    // The application data directory (the one that holds desktop-runtime.json).
    PathSource data_dir;
    std::string service;  // credential store service: the application identifier
    CapabilityAdder add_capability;
    CredentialKeySource credential_key;  // resolve_credential_key
    uint16_t preferred_port = kPreferredLocalRuntimePort;
    // The readiness deadline of one attempt; none: the build's default
    // (LUMOVANE_READY_DEADLINE_MS, 60 s unless configured otherwise).
    std::optional<std::chrono::milliseconds> ready_deadline;
    // The pause before a retried attempt.
    std::chrono::milliseconds retry_pause{1000};
    // Called, on a worker, when a ready runtime ends without being asked to
    // (its stop sequence already run), with the text of the failure and the
    // runtime's last lines; the ERROR record, which names the end alone, is
    // written. None: such an end is only seen by the next stop.
    std::function<void(const std::string& failure_text)> on_unexpected_exit;
};

LocalRuntimeContext make_local_runtime_context(AppState& state, CapabilityAdder add_capability);
std::chrono::milliseconds default_ready_deadline();

// How many times a start tries to launch the runtime.
inline constexpr int kLocalRuntimeStartAttempts = 3;

// Starts the local runtime unless one is ready, under AppState's start-up
// lock (a concurrent second caller waits and then finds it ready); up to
// kLocalRuntimeStartAttempts attempts, retrying only a claimed port.
platform::Status start_local_runtime(const LocalRuntimeContext& context);
// One start attempt: spawn, key hand-over, readiness, capability.
platform::Status spawn_local_runtime(const LocalRuntimeContext& context);

// How long a stop waits after closing the runtime's standard input, and after
// TERM, before escalating.
struct LocalRuntimeStopLimits {
    std::chrono::milliseconds graceful{5000};
    std::chrono::milliseconds after_terminate{2000};
};
LocalRuntimeStopLimits local_runtime_stop_limits();
// Test builds shorten the limits (tests and LUMOVANE_TEST_STOP_LIMITS_MS,
// "graceful,after_terminate"); release builds always use the defaults.
void set_local_runtime_stop_limits(LocalRuntimeStopLimits limits);

// Stops the runtime: closes its standard input, waits up to 5 s, sends TERM,
// waits up to 2 s, kills it (a runtime that had already ended is only
// cleared away); ends its output readers, clears its state and closes the
// data-directory lock file last. Never fails; harmless without a runtime.
void stop_local_runtime(AppState& state);
// True when the child has exited within `limit` (polled every 100 ms); it is
// not reaped.
bool wait_for_exit(platform::process::ChildProcess& child, std::chrono::milliseconds limit);
// Kills a child that was never stored in AppState, and its group, ends its
// readers and reaps it.
void kill_local_runtime_child(platform::process::ChildProcess& child, LocalRuntimeReaders readers);
// Once the runtime has ended (not yet reaped): the readers are given a
// bounded time to reach the end of its output; what still holds the pipes in
// the runtime's process group (`runtime_group`) is then killed, and after
// another bound the readers are woken and joined whatever holds them.
void finish_local_runtime_readers(LocalRuntimeReaders readers, std::optional<uint32_t> runtime_group);
// "desktop runtime exited unexpectedly: " with the exit status, then the
// runtime's last output lines, one a line.
std::string unexpected_exit_text(const platform::process::ExitStatus& status, const std::vector<std::string>& lines);

// "http://127.0.0.1:<port>/", or "desktop sidecar port unavailable".
platform::Result<platform::url::Url> local_runtime_url(AppState& state);

// Writes the text and then one line feed, each completely.
platform::Status write_pipe_line(int fd, std::string_view text);

// Ignores SIGPIPE in the shell so that a write to an exited runtime's pipe is
// an error, not the end of the shell. Idempotent; leaves a custom handler alone.
void ignore_sigpipe_in_shell();

}  // namespace lumovane
