#pragma once
// The updater's state for the life of the process: the one update operation
// that may run, the release the last check found, and the operation counter.
//
// One lock guards it all. Every function here takes it, copies or replaces
// fields and releases it before returning: it is never held across a wait,
// a file access or a network call. A change that names an operation id other
// than the running one is ignored, so a late call from an operation that has
// already ended changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/async/oneshot.h"
#include "platform/core/guarded.h"
#include "platform/core/result.h"
#include "src/settings/runtime_config.h"
#include "src/updater/update_feed.h"

namespace lumovane {

// The updater's errors are platform::Error values of these kinds. The
// message is the plain English text: the one logged, stored as `last_error`
// and shown in English. Changed keeps the version as its one part,
// InstallFailed the version and the failure's text, so that the message can
// be worded in another language. LocalRuntimeOnly and UpdaterUnavailable are
// the two reasons of the shared message table, written in the locale they
// were made for; Unavailable is any other reason, shown as it is.
enum class DesktopUpdateErrorKind : uint8_t {
    Unavailable,
    AlreadyRunning,
    Failed,
    Changed,
    InstallFailed,
    Canceled,
    LocalRuntimeOnly,
    UpdaterUnavailable,
    NothingToInstall,
};

inline constexpr std::string_view kUpdateAlreadyRunning = "An update operation is already running.";
inline constexpr std::string_view kUpdateCanceled = "Update canceled.";
inline constexpr std::string_view kNoUpdateToInstall = "No update is available to install.";

namespace update_error {
platform::Error unavailable(std::string text);
platform::Error local_runtime_only(Locale locale);
platform::Error updater_unavailable(Locale locale);
platform::Error already_running();
platform::Error failed(std::string text);
platform::Error nothing_to_install();
platform::Error changed(std::string version);
platform::Error install_failed(std::string version, std::string text);
platform::Error canceled();
}  // namespace update_error

enum class DesktopUpdateOperationKind : uint8_t {
    Automatic = 0,     // the background check loop
    App = 1,           // the main window's commands
    UpdateWindow = 2,  // the software update window; the only kind that can be cancelled
};

enum class DesktopUpdateOperationPhase : uint8_t { Checking = 0, Downloading = 1, Installing = 2 };

// The cancel channel carries no value: a send or a close both end the wait.
using UpdateCancelSender = platform::async::OneshotSender<std::monostate>;
using UpdateCancelReceiver = platform::async::OneshotReceiver<std::monostate>;

struct DesktopUpdateOperation {
    uint64_t id = 0;
    DesktopUpdateOperationKind kind = DesktopUpdateOperationKind::Automatic;
    DesktopUpdateOperationPhase phase = DesktopUpdateOperationPhase::Checking;
    // Present only for UpdateWindow, until the install phase or a cancel.
    std::optional<UpdateCancelSender> cancel_sender;
    std::optional<std::string> download_version;
    uint64_t downloaded_bytes = 0;  // saturates
    std::optional<uint64_t> download_total;
};

// Release details as shown: normalized notes, the date as YYYY-MM-DD and an
// https notes address.
struct DesktopReleaseInfo {
    std::optional<std::string> release_notes;
    std::optional<std::string> release_date;
    std::optional<std::string> release_notes_url;
    friend bool operator==(const DesktopReleaseInfo&, const DesktopReleaseInfo&) = default;
};

// A newer release that can be downloaded and installed without asking the
// feed again.
struct ReadyDesktopUpdate {
    DesktopUpdateRelease update;
    DesktopReleaseInfo info;
    const std::string& version() const { return update.version; }
};

struct DesktopUpdateRuntimeState {
    struct Fields {
        std::optional<DesktopUpdateOperation> operation;
        // Never both present.
        std::optional<ReadyDesktopUpdate> ready_update;
        std::optional<DesktopReleaseInfo> release_info;
        uint64_t operation_counter = 0;
    };
    platform::Guarded<Fields> fields;
};

struct UpdateCheckStart {
    uint64_t id = 0;
    std::optional<UpdateCancelReceiver> cancel_receiver;  // UpdateWindow only
};

struct UpdateInstallStart {
    uint64_t id = 0;
    std::optional<UpdateCancelReceiver> cancel_receiver;  // UpdateWindow only
    std::string version;
    // A copy of the stored ready update when its version is exactly the one asked for.
    std::optional<ReadyDesktopUpdate> ready_update;
};

// Nothing when an operation is already running (the counter does not move).
std::optional<UpdateCheckStart> begin_update_check_operation(DesktopUpdateRuntimeState& state,
                                                             DesktopUpdateOperationKind kind);
// AlreadyRunning when an operation is running; else the operation starts in
// phase downloading with the requested version.
platform::Result<UpdateInstallStart> begin_update_install_operation(DesktopUpdateRuntimeState& state,
                                                                    std::string_view version,
                                                                    DesktopUpdateOperationKind kind);
// The changes below apply only while operation `id` is the running one.
void mark_update_downloading(DesktopUpdateRuntimeState& state, uint64_t id, std::string_view version);
void record_download_progress(DesktopUpdateRuntimeState& state, uint64_t id, uint64_t chunk_length,
                              std::optional<uint64_t> total);
// Drops the cancel sender: from here on the operation cannot be cancelled.
// False, changing nothing, when operation `id` is not the running one, or
// when a cancel request has already taken the sender: that request was
// answered true, so the install must not go ahead.
[[nodiscard]] bool mark_update_installing(DesktopUpdateRuntimeState& state, uint64_t id);
void finish_update_operation(DesktopUpdateRuntimeState& state, uint64_t id);

void store_ready_update(DesktopUpdateRuntimeState& state, ReadyDesktopUpdate update);
void store_release_info(DesktopUpdateRuntimeState& state, DesktopReleaseInfo info);
void clear_ready_update(DesktopUpdateRuntimeState& state);

// What the status object shows of the running operation.
struct DesktopUpdateOperationView {
    DesktopUpdateOperationKind kind = DesktopUpdateOperationKind::Automatic;
    DesktopUpdateOperationPhase phase = DesktopUpdateOperationPhase::Checking;
    bool can_cancel = false;  // UpdateWindow, not installing, sender still held
    std::optional<std::string> download_version;
    uint64_t downloaded_bytes = 0;
    std::optional<uint64_t> download_total;
};

struct DesktopUpdateStateView {
    std::optional<DesktopUpdateOperationView> operation;
    // Of the ready update, else of the release information.
    std::optional<DesktopReleaseInfo> release;
};

DesktopUpdateStateView read_update_state_view(DesktopUpdateRuntimeState& state);

// Sends the cancel signal to a check or download begun by the update window.
// True when it was delivered; false when there was nothing to cancel (no
// such operation, installing, already cancelled) or nobody listens any more.
// The signal is sent after the lock is released.
bool cancel_update_window_operation(DesktopUpdateRuntimeState& state);

}  // namespace lumovane
