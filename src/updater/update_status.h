#pragma once
// The update status object that the update commands answer and the software
// update page polls, the rule that derives it, and the availability test
// that every update action runs first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "src/settings/runtime_config.h"
#include "src/updater/update_runtime_state.h"

namespace lumovane {

enum class DesktopUpdateState : uint8_t {
    Disabled = 0,
    NeverChecked,
    Idle,
    Checking,
    UpToDate,
    Available,
    Downloading,
    CheckFailed,
    DownloadFailed,
    Installing,
    InstallFailed,
};

struct DesktopUpdateStatus {
    std::string current_version;
    bool auto_check_enabled = true;
    bool can_manage_updates = false;
    bool can_cancel = false;
    std::optional<std::string> disabled_reason;
    DesktopUpdateState state = DesktopUpdateState::Disabled;
    std::optional<std::string> ready_version;
    std::optional<std::string> release_notes;
    std::optional<std::string> release_date;
    std::optional<std::string> release_notes_url;
    std::optional<std::string> last_checked_at;
    std::optional<std::string> last_error;
    std::optional<std::string> download_version;
    uint64_t downloaded_bytes = 0;
    std::optional<uint64_t> download_total_bytes;
    friend bool operator==(const DesktopUpdateStatus&, const DesktopUpdateStatus&) = default;
};

std::string_view serialize_desktop_update_state(DesktopUpdateState state);
// Compact JSON with the 15 keys in their fixed order, absent values as null;
// or the same as a value to answer with.
std::string serialize_desktop_update_status(const DesktopUpdateStatus& status);
platform::json::Value update_status_value(const DesktopUpdateStatus& status);

// Whether this build's updater configuration parsed into a usable one.
enum class UpdaterConfigUsable : uint8_t { No, Yes };

// Why updates cannot be managed, as an error of the reason's kind worded in
// the settings' language; nothing when they can (local profile and a usable
// configuration).
std::optional<platform::Error> desktop_updates_disabled_reason(const DesktopRuntimeConfig& settings,
                                                               UpdaterConfigUsable config);

// The derivation itself, from what was read: the settings, the
// configuration's usability, the running version and the copied state.
DesktopUpdateStatus compose_desktop_update_status(const DesktopRuntimeConfig& settings, UpdaterConfigUsable config,
                                                  std::string_view running_version,
                                                  const DesktopUpdateStateView& view);

// Reads the settings file (its error text is the answer), then the built-in
// configuration, then copies the state under its lock.
platform::Result<DesktopUpdateStatus> build_desktop_update_status(DesktopUpdateRuntimeState& state,
                                                                  std::string_view running_version);

// Nothing when updates can be managed; else the reason, or the settings
// loader's error text as an Unavailable error.
std::optional<platform::Error> check_desktop_updates_available();

}  // namespace lumovane
