#pragma once
// AppState: the shell's central shared state. One instance lives for the
// whole process; every field has a lock of its own.
//
// Lock order: `startup_lock` before any other field lock. A start attempt
// stores a new runtime under four locks held together, taken in the order
// runtime_lock_file, reader_threads, local_runtime_stdin, local_runtime_child (released
// in reverse). Every other field lock is taken alone, and no AppState lock is
// ever held together with a lock of another shared state, nor across a
// blocking wait, a window operation or a network request (local_runtime_start
// is released before its start's own mutex is taken).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/core/guarded.h"
#include "platform/core/result.h"
#include "platform/core/unique_fd.h"
#include "platform/process/child_process.h"

namespace lumovane {

enum class CredentialRecoveryKind {
    // The OS credential key is missing or invalid while encrypted data exists;
    // the reset deletes the stored key.
    CredentialKeyUnusable,
    // The local runtime's ready report asked for recovery; the reset keeps the key.
    RuntimeRequested,
};

struct CredentialRecoveryState {
    enum class Phase { None, Pending, Resetting };
    Phase phase = Phase::None;
    // Meaningful only in Pending and Resetting.
    CredentialRecoveryKind kind = CredentialRecoveryKind::CredentialKeyUnusable;

    static CredentialRecoveryState none() { return {}; }
    static CredentialRecoveryState pending(CredentialRecoveryKind k) { return {Phase::Pending, k}; }
    static CredentialRecoveryState resetting(CredentialRecoveryKind k) { return {Phase::Resetting, k}; }

    friend bool operator==(const CredentialRecoveryState& a, const CredentialRecoveryState& b) {
        if (a.phase != b.phase) return false;
        return a.phase == Phase::None || a.kind == b.kind;
    }
};

struct StartupFailure {
    std::string message;  // as recorded: not localized, not escaped
    std::optional<CredentialRecoveryKind> recovery_kind;
    // The local runtime had been ready and ended by itself: the start worked,
    // so the page offers to start it again rather than to quit.
    bool runtime_stopped = false;
    // The error as it came, its kind and parts included, from which the page
    // tells what the user can do; none for a failure recorded as text only.
    platform::Error cause{};

    friend bool operator==(const StartupFailure&, const StartupFailure&) = default;
};

struct RemoteRecoveryContext {
    std::string name;
    std::string base_url;
    std::string message;
    // The origin the server sent the main window to, when that is why the
    // page shows; the page then says so in its own language.
    std::string sent_to;

    friend bool operator==(const RemoteRecoveryContext&, const RemoteRecoveryContext&) = default;
};

// The output readers of one runtime start. Dropping them wakes them and
// joins them.
struct LocalRuntimeReaders {
    LocalRuntimeReaders() = default;
    LocalRuntimeReaders(LocalRuntimeReaders&&) noexcept = default;
    LocalRuntimeReaders& operator=(LocalRuntimeReaders&& other) noexcept;
    ~LocalRuntimeReaders();
    // Wakes them (closing `wake`) and joins them.
    void end();

    std::vector<std::thread> threads;  // standard output's first
    // Closing it ends the readers' wait for more output: each takes what is
    // buffered and ends (for pipes that a process left behind keeps open).
    platform::UniqueFd wake;
    // Reads as ended (nothing to read, hung up) once every reader has ended.
    platform::UniqueFd ended;
};

// One start of the local runtime under way; its outcome, once known, goes to
// every caller that joined it.
struct LocalRuntimeStartInFlight {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<platform::Status> outcome;  // under mutex
};

// What the tray fetched for an opening of its panel (defined in src/tray).
struct TrayPanelStatus;

// The tray panel. A click fetches the status on the blocking pool and opens
// the panel once it has it; the page that opening loads is served from the
// same status, so it fills the panel as it was sized, at once. The opened
// panel is shown once that page has fitted it, or after a bounded wait.
struct TrayPanelState {
    std::uint64_t generation = 0;  // of the latest click that asked to open
    bool fetching = false;         // that click's status is being fetched
    std::shared_ptr<const TrayPanelStatus> for_page;
    // Whether the panel window that exists shares the main window's web process.
    bool in_main_process = false;
    std::uint64_t fit_waits = 0;  // counts the openings that waited for their fit
    bool fit_waiting = false;     // the latest of them still waits
};

struct AppState {
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Serialises local runtime start-up; held over all attempts of one start.
    platform::Guarded<std::monostate> startup_lock;
    platform::Guarded<std::optional<platform::process::ChildProcess>> local_runtime_child;
    // Write end of the runtime's standard input; closing it asks it to stop.
    platform::Guarded<platform::UniqueFd> local_runtime_stdin;
    // The open data-directory lock file; closed last when the runtime stops.
    platform::Guarded<platform::UniqueFd> runtime_lock_file;
    // The runtime's most recent output lines, oldest first, at most 12.
    platform::Guarded<std::deque<std::string>> local_runtime_output;
    // The output readers of the current runtime.
    platform::Guarded<LocalRuntimeReaders> reader_threads;
    // The process id of the accepted ready report: the runtime is ready.
    platform::Guarded<std::optional<uint32_t>> local_runtime_pid;
    platform::Guarded<std::optional<uint16_t>> local_runtime_port;
    platform::Guarded<std::optional<std::string>> startup_token;
    platform::Guarded<std::optional<StartupFailure>> startup_failure;
    platform::Guarded<CredentialRecoveryState> credential_recovery;
    platform::Guarded<std::optional<RemoteRecoveryContext>> remote_recovery;
    // The local runtime's start under way, if any: a caller that comes
    // meanwhile joins it instead of beginning another.
    platform::Guarded<std::shared_ptr<LocalRuntimeStartInFlight>> local_runtime_start;

    // What the tray and the commands keep for this run.
    platform::Guarded<TrayPanelState> tray_panel;
    // The folder of this run's last export: the next save dialog opens there.
    platform::Guarded<std::optional<std::filesystem::path>> last_export_folder;

    // What the main window remembers of its loads (src/window/main_window.cpp).
    struct MainWindowLoads {
        // Loads the shell starts itself, let through the window's own
        // navigation policy once each, by their serialized URL.
        platform::Guarded<std::unordered_map<std::string, int>> shell_load_allowances;
        // Pages asked of the window through navigate_main_window.
        std::atomic<std::uint64_t> pages_asked{0};
        // The origins of the runtime pages it has shown, so that a history
        // step back to one whose runtime is gone is known for what it is.
        platform::Guarded<std::set<std::string>> runtime_origins_shown;
        // Test builds: the page's test scripts are being watched for, and
        // the main loop's probe runs.
        std::atomic<bool> test_scripts_watched{false};
        std::atomic<bool> loop_probe_started{false};
    } main_window;
};

// Credential-recovery state machine; each holds the credential_recovery lock
// for its whole effect.
// None when absent, else Pending with the kind; applies in every state.
void set_credential_recovery_state(AppState& state, std::optional<CredentialRecoveryKind> kind);
// Pending k becomes Resetting k and returns k; otherwise nothing changes.
std::optional<CredentialRecoveryKind> take_credential_recovery_state(AppState& state);
// Resetting k becomes Pending k; otherwise nothing changes.
void resume_credential_recovery(AppState& state);
// Resetting becomes None; otherwise nothing changes.
void complete_credential_recovery(AppState& state);
CredentialRecoveryState credential_recovery_state(AppState& state);

// Sets the recovery state to the failure's kind (none clears a pending
// reset), then replaces the recorded failure; the two locks are taken one
// after the other.
void record_startup_failure(AppState& state, std::string_view message,
                            std::optional<CredentialRecoveryKind> kind);
// The same for an error, kept whole as the failure's cause.
void record_startup_failure(AppState& state, const platform::Error& failure,
                            std::optional<CredentialRecoveryKind> kind);
// Records the end of a ready runtime as the failure shown: no reset offered.
void record_runtime_stop(AppState& state, std::string_view message);
std::optional<StartupFailure> startup_failure(AppState& state);

void store_remote_recovery_context(AppState& state, std::string_view name,
                                   std::string_view base_url, std::string_view message);
// The same for a server whose page sent the main window to `origin`.
void store_remote_recovery_sent_away(AppState& state, std::string_view name, std::string_view base_url,
                                     std::string_view origin);
std::optional<RemoteRecoveryContext> remote_recovery_context(AppState& state);

// The runtime's process id from its accepted ready report; present exactly
// when a local runtime is ready.
std::optional<uint32_t> local_runtime_pid(AppState& state);
void set_local_runtime_pid(AppState& state, std::optional<uint32_t> pid);
std::optional<uint16_t> local_runtime_port(AppState& state);
void set_local_runtime_port(AppState& state, std::optional<uint16_t> port);
std::optional<std::string> startup_token(AppState& state);
void set_startup_token(AppState& state, std::optional<std::string> token);
// Clears process id, port and start-up token, in that order, one lock at a time.
void clear_local_runtime_state(AppState& state);

// The ring of recent output lines.
inline constexpr std::size_t kLocalRuntimeOutputLines = 12;
inline constexpr std::size_t kLocalRuntimeOutputLineChars = 512;
// Appends "[sidecar <label>] " and the line cut to 512 Unicode scalar values,
// dropping the oldest entry when 12 are held.
void push_local_runtime_output_line(AppState& state, std::string_view label, std::string_view line);
std::vector<std::string> recent_local_runtime_output(AppState& state);
void clear_local_runtime_output(AppState& state);
// Takes the readers out, leaving none; the caller ends and joins them
// (finish_local_runtime_readers) without holding the lock.
LocalRuntimeReaders take_local_runtime_readers(AppState& state);

}  // namespace lumovane
