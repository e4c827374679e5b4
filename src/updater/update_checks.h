#pragma once
// When the shell asks the update feed, and what it records about the answer:
// the due rule of the background loop, one check run shared by every caller,
// the loop itself and the body of the auto-check switch.
//
// A check reaches the rest of the shell only through UpdateCheckHost, so all
// of it runs without a display.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/runtime.h"
#include "platform/core/result.h"
#include "src/settings/runtime_config.h"
#include "src/updater/update_runtime_state.h"
#include "src/updater/update_status.h"
#include "src/updater/updater_config.h"

namespace lumovane {

inline constexpr std::chrono::seconds kFirstAutoCheckDelay{120};
inline constexpr std::chrono::seconds kAutoCheckPause{86400};
inline constexpr std::chrono::seconds kAutoCheckIntervalAfterFailure{86400};
inline constexpr std::chrono::seconds kAutoCheckInterval{604800};

inline constexpr std::string_view kUpdateStatusChangedScript =
    "window.dispatchEvent(new CustomEvent('lumovane:desktop-update-status-changed'))";

// What a check needs from the running shell.
struct UpdateCheckHost {
    DesktopUpdateRuntimeState* state = nullptr;
    std::string running_version;
    // Tells the main page that the status changed; called at the end of
    // every check run and at no other time: on the thread that checked, or
    // for the update window's check, on the main thread.
    std::function<void()> emit_status_changed;
    // One more CA the updater trusts (the build setting of a test build).
    std::optional<std::string> extra_ca_file;
};

// A found release's details as shown and stored.
DesktopReleaseInfo release_info_of(const DesktopUpdateRelease& release);

// Whether the background loop should check now: local profile, automatic
// checks on, and the last check at least a day (after a failed check or
// download) or a week ago; a missing or unreadable time stamp is due.
bool is_auto_update_check_due(const DesktopRuntimeConfig& settings, std::chrono::system_clock::time_point now);

// A newer release's version, nothing (no release, or none newer), or the
// error: Failed with a text, or Canceled.
using UpdateCheckOutcome = platform::Result<std::optional<std::string>>;

// One check for the operation `id`, which the caller began with
// begin_update_check_operation; it always ends that operation and then
// tells the main page. With a cancel receiver (update window checks), a
// completed receiver abandons the check and records nothing.
UpdateCheckOutcome run_desktop_update_check(const UpdateCheckHost& host, const DesktopUpdaterConfig& config,
                                            uint64_t id, std::optional<UpdateCancelReceiver> cancel);

// One pass of the background loop: load the settings, test the due rule,
// check. The log line it wrote, or nothing when no check was due.
struct UpdateLogLine {
    enum class Level { Info, Warning } level = Level::Info;
    std::string message;
};
std::optional<UpdateLogLine> run_auto_update_check_pass(const UpdateCheckHost& host, const DesktopUpdaterConfig& config);

// The background loop on the run time's timers: a first pass after two
// minutes, then one a day, until the process ends.
void start_desktop_updater_auto_check_loop(platform::async::Runtime& runtime, UpdateCheckHost host,
                                           DesktopUpdaterConfig config);

// What an update action from a page runs first: the availability test and
// the built-in configuration; the refusal in the user's language.
struct UsableDesktopUpdater {
    DesktopUpdaterConfig config;
    Locale locale = Locale::En;  // of the settings, English when unreadable
};
platform::Result<UsableDesktopUpdater> usable_desktop_updater();

// The update window's check of `config` on the shared run time's blocking
// pool, the main page told on the main thread: false when another
// operation runs (nothing starts), else true at once. A failure other than
// a cancel is logged as a warning.
platform::Result<bool> start_update_window_check(const UpdateCheckHost& host, const DesktopUpdaterConfig& config);

// The manual check from the main window after its guard: the status, or the
// error text in the user's language.
platform::Result<DesktopUpdateStatus> check_desktop_updates_now(const UpdateCheckHost& host);

// The auto-check switch after its guard: the status, or the error text.
platform::Result<DesktopUpdateStatus> set_update_auto_check_enabled(DesktopUpdateRuntimeState& state,
                                                                    std::string_view running_version, bool enabled);

}  // namespace lumovane
