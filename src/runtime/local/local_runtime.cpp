#include "src/runtime/local/local_runtime.h"

#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "context/app_identity.h"
#include "platform/async/main_thread.h"
#include "platform/async/runtime.h"
#include "platform/core/dirs.h"
#include "platform/core/file_io.h"
#include "platform/core/os_error.h"
#include "platform/core/random_hex.h"
#include "platform/core/write_hold.h"
#include "platform/log/log.h"
#include "platform/process/exit_watch.h"
#include "src/runtime/credentials/credential_key.h"
#include "src/runtime/local/launch.h"
#include "src/runtime/local/output_capture.h"
#include "src/runtime/local/readiness.h"
#include "src/state/startup_trace.h"

#ifndef LUMOVANE_READY_DEADLINE_MS
#define LUMOVANE_READY_DEADLINE_MS 60000
#endif

namespace lumovane {
namespace {

using platform::make_error;
using platform::Status;
namespace fs = std::filesystem;

// Wipes the key text when the attempt is done with it.
struct KeyText {
    std::string text;
    ~KeyText() { sodium_memzero(text.data(), text.size()); }
};

platform::Result<fs::path> runtime_data_dir(const LocalRuntimeContext& context) {
    return context.data_dir ? context.data_dir() : platform::dirs::app_data_dir(kAppIdentifier);
}

// The port the runtime had the last time, when the data directory is known.
std::optional<uint16_t> remembered_port(const LocalRuntimeContext& context) {
    auto data_dir = runtime_data_dir(context);
    if (!data_dir.ok()) return std::nullopt;
    return read_remembered_local_runtime_port(data_dir.value());
}

// Kept for the next start; a record that cannot be written only costs the
// next start its chance of the same port.
void remember_port(const LocalRuntimeContext& context, uint16_t port) {
    auto data_dir = runtime_data_dir(context);
    if (!data_dir.ok()) return;
    Status remembered = remember_local_runtime_port(data_dir.value(), port);
    if (!remembered.ok())
        platform::log::warn(kLogLocalRuntime, "cannot record the desktop sidecar port: " + remembered.error());
}

// A runtime launched but not yet stored in AppState: unless the launch is
// committed, the runtime, its process group and its output readers end with
// this guard.
class UncommittedLaunch {
public:
    UncommittedLaunch(AppState& state, platform::process::ChildProcess& child) : state_(state), child_(child) {}
    UncommittedLaunch(const UncommittedLaunch&) = delete;
    UncommittedLaunch& operator=(const UncommittedLaunch&) = delete;
    ~UncommittedLaunch() { end(); }

    // The readers, for the caller to store with the runtime.
    LocalRuntimeReaders commit() {
        committed_ = true;
        return std::move(readers);
    }
    // Ends the runtime first, so that its readers have taken all of its
    // output when the error names the last of it.
    platform::Error failure(std::string_view context, std::optional<std::string_view> detail) {
        end();
        return local_runtime_failure_error(state_, context, detail);
    }

    LocalRuntimeReaders readers;

private:
    void end() {
        if (std::exchange(committed_, true)) return;
        kill_local_runtime_child(child_, std::move(readers));
    }

    AppState& state_;
    platform::process::ChildProcess& child_;
    bool committed_ = false;
};

// A refusal to write in the data directory (a read-only mount, a folder of
// another user's, an immutable one) names the directory, for the failure
// page; the text stays the system's own. Other errors pass as they are.
platform::Error data_dir_write_error(platform::Error error, const fs::path& data_dir) {
    const auto code = platform::os_error_code(error);
    if (!code || (*code != EROFS && *code != EACCES && *code != EPERM)) return error;
    return make_error(LocalStartFailure::data_dir_unwritable, std::move(error.message), {data_dir.string()});
}

// Steps from the release directory to the stored runtime. On an error the
// caller clears token and port; the lock file closes with `lock`.
Status launch_recorded_runtime(const LocalRuntimeContext& context, const std::string& token,
                               uint16_t port) {
    AppState& state = *context.state;
    const fs::path release_dir =
        TRY(context.resource_dir ? context.resource_dir() : platform::dirs::resource_dir()) /
        "desktop-release";
    const fs::path data_dir = TRY(runtime_data_dir(context));
    platform::UniqueFd lock;
    {
        // No runtime starts on a data directory that is being archived.
        auto permit = TRY(platform::permit_write(data_dir));
        if (auto made = platform::file_io::make_private_dir(data_dir); !made)
            return data_dir_write_error(std::move(made).take_error(), data_dir);
        auto locked = lock_runtime_data_dir(data_dir / ".desktop-runtime.lock");
        if (!locked) return data_dir_write_error(std::move(locked).take_error(), data_dir);
        lock = std::move(locked).value();
    }

    const std::string release_version = local_runtime_release_version();
    const std::string_view service =
        context.service.empty() ? kAppIdentifier : std::string_view(context.service);
    KeyText key{TRY(context.credential_key ? context.credential_key(data_dir, service)
                                           : resolve_credential_key(data_dir, service))};

    const fs::path program = release_dir / "bin" / "lumovane_desktop";
    LocalRuntimeEnvironmentValues values;
    values.port = port;
    values.release_version = release_version;
    values.data_dir = data_dir.string();
    values.startup_token = token;
    values.startup_id = startup_id();
    values.parent_pid = static_cast<uint32_t>(::getpid());
    const auto environment = local_runtime_environment(current_environment(), values);

    clear_local_runtime_output(state);
    auto launched = launch_local_runtime_process(program, release_dir, environment, lock.get());
    if (!launched.ok()) {
        return make_error("failed to launch desktop sidecar at " + program.string() + ": " +
                          launched.error());
    }
    LocalRuntimeProcess process = std::move(launched).value();
    UncommittedLaunch launch(state, process.child);

    auto prepared = prepare_local_runtime_readers();
    if (!prepared.ok()) return make_error("failed to start sidecar output reader: " + prepared.error());
    auto [readers, link] = std::move(prepared).value();
    launch.readers = std::move(readers);
    try {
        if (auto reader = spawn_local_runtime_output_reader(state, std::move(process.stdout_pipe), "stdout", link)) {
            launch.readers.threads.push_back(std::move(*reader));
        }
        if (auto reader = spawn_local_runtime_output_reader(state, std::move(process.stderr_pipe), "stderr", link)) {
            launch.readers.threads.push_back(std::move(*reader));
        }
    } catch (const std::system_error& failure) {
        link.reset();
        return make_error(std::string("failed to start sidecar output reader: ") + failure.what());
    }
    // Only the readers hold the link now, so the ended pipe closes with them.
    link.reset();

    if (!process.stdin_pipe.valid()) return launch.failure("sidecar credential pipe is unavailable", std::nullopt);
    Status written = write_pipe_line(process.stdin_pipe.get(), key.text);
    if (!written.ok()) return launch.failure("failed to send the sidecar credential key", written.error());

    {
        // The one place that holds several AppState locks, in the fixed order.
        auto lock_field = state.runtime_lock_file.lock();
        auto readers_field = state.reader_threads.lock();
        auto stdin_field = state.local_runtime_stdin.lock();
        auto child_field = state.local_runtime_child.lock();
        *lock_field = std::move(lock);
        *readers_field = launch.commit();
        *stdin_field = std::move(process.stdin_pipe);
        *child_field = std::move(process.child);
    }
    return platform::ok_status();
}

// Main thread (checked), when the child `pid` has ended: its exit status when that end
// was not asked for. A stop takes the runtime's standard input before it asks
// (and its child before it waits), so an end seen while both are still held
// came by itself. The child is not reaped here.
std::optional<platform::process::ExitStatus> unasked_exit(AppState& state, uint32_t pid) {
    PLATFORM_EXPECT_MAIN_THREAD();
    if (!state.local_runtime_stdin.lock()->valid()) return std::nullopt;
    auto child = state.local_runtime_child.lock();
    if (!child->has_value() || (*child)->id() != pid) return std::nullopt;
    auto status = (*child)->peek_exit();
    if (!status.ok() || !status->has_value()) return std::nullopt;
    return **status;
}

// Notices the end of a ready runtime that nobody asked to stop. Nothing is
// restarted: the runtime is cleared away, the end logged and reported.
void watch_for_unasked_exit(const LocalRuntimeContext& context) {
    if (!context.on_unexpected_exit) return;
    AppState& state = *context.state;
    std::optional<uint32_t> pid;
    if (auto child = state.local_runtime_child.lock(); child->has_value()) pid = (*child)->id();
    if (!pid) return;
    auto report = context.on_unexpected_exit;
    const bool watched = platform::process::watch_child_exit(static_cast<pid_t>(*pid), [&state, pid = *pid, report] {
        auto status = unasked_exit(state, pid);
        if (!status) return;
        // The stop waits for the runtime's readers; never on the main thread.
        (void)platform::async::Runtime::shared().post_blocking([&state, status = *status, report] {
            stop_local_runtime(state);
            // The runtime's lines went out as they came: the record names the
            // end alone, the report shows the last lines with it.
            platform::log::error(kLogLocalRuntime, unexpected_exit_text(status, {}));
            report(unexpected_exit_text(status, recent_local_runtime_output(state)));
        });
    });
    if (!watched) platform::log::warn(kLogLocalRuntime, "cannot watch the desktop sidecar for an unexpected exit");
}

}  // namespace

std::string unexpected_exit_text(const platform::process::ExitStatus& status, const std::vector<std::string>& lines) {
    std::string text = "desktop runtime exited unexpectedly: " + status.to_string();
    if (!lines.empty()) text += "; last output:";
    for (const auto& line : lines) text += "\n" + line;
    return text;
}

std::chrono::milliseconds default_ready_deadline() {
    return std::chrono::milliseconds(LUMOVANE_READY_DEADLINE_MS);
}

LocalRuntimeContext make_local_runtime_context(AppState& state, CapabilityAdder add_capability) {
    LocalRuntimeContext context;
    context.state = &state;
    context.resource_dir = [] { return platform::dirs::resource_dir(); };
    context.data_dir = [] { return platform::dirs::app_data_dir(kAppIdentifier); };
    context.service = std::string(kAppIdentifier);
    context.add_capability = std::move(add_capability);
    context.credential_key = [](const fs::path& data_dir, std::string_view service) {
        return resolve_credential_key(data_dir, service);
    };
    return context;
}

Status write_pipe_line(int fd, std::string_view text) {
    TRY_STATUS(platform::file_io::write_all(fd, text));
    return platform::file_io::write_all(fd, "\n");
}

void ignore_sigpipe_in_shell() {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) != 0) return;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    }
}

Status spawn_local_runtime(const LocalRuntimeContext& context) {
    AppState& state = *context.state;
    ignore_sigpipe_in_shell();
    record_startup_phase("runtime_start");
    set_credential_recovery_state(state, std::nullopt);

    auto token = platform::random_hex(16);
    if (!token.ok()) return make_error("failed to generate startup token: " + token.error());
    const uint16_t port = TRY(choose_local_runtime_port(context.preferred_port, remembered_port(context)));
    set_startup_token(state, token.value());
    set_local_runtime_port(state, port);

    Status launched = launch_recorded_runtime(context, token.value(), port);
    if (!launched.ok()) {
        clear_local_runtime_state(state);
        return launched;
    }
    record_startup_phase("sidecar_spawned");

    Status ready = wait_for_local_runtime_ready(context, port, token.value());
    if (!ready.ok()) {
        stop_local_runtime(state);
        clear_local_runtime_state(state);
        return ready;
    }
    record_startup_phase("runtime_http_ready");

    Status added = context.add_capability
                       ? context.add_capability(local_runtime_capability(port))
                       : Status(make_error("desktop access policy unavailable"));
    if (!added.ok()) {
        stop_local_runtime(state);
        return added;
    }
    record_startup_phase("runtime_capability_added");
    remember_port(context, port);
    watch_for_unasked_exit(context);
    return platform::ok_status();
}

Status start_local_runtime(const LocalRuntimeContext& context) {
    AppState& state = *context.state;
    auto startup = state.startup_lock.lock_if_healthy();
    if (!startup) return make_error("local runtime startup lock poisoned");
    if (local_runtime_pid(state)) return platform::ok_status();
    for (int attempt = 1;; ++attempt) {
        Status result = spawn_local_runtime(context);
        if (result.ok() || attempt == kLocalRuntimeStartAttempts) return result;
        if (!result.failed_with(LocalStartFailure::port_claimed)) return result;
        platform::log::warn(kLogLocalRuntime, "retrying transient desktop sidecar startup failure (" +
                                                  std::to_string(attempt) + "/" +
                                                  std::to_string(kLocalRuntimeStartAttempts) + "): " + result.error());
        std::this_thread::sleep_for(context.retry_pause);
    }
}

platform::Result<platform::url::Url> local_runtime_url(AppState& state) {
    auto port = local_runtime_port(state);
    if (!port) return make_error("desktop sidecar port unavailable");
    return platform::url::parse("http://127.0.0.1:" + std::to_string(*port));
}

}  // namespace lumovane
