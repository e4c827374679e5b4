/*
 * Turns each update outcome into a small function that edits the `updates` part of the settings,
 * and runs it through one shared write path. The public writers come in pairs that differ only in
 * the directory and build the same change, so a new rule belongs in the change builder and not in
 * a writer. The record functions at the end call the writers and drop their status.
 */
#include "src/updater/update_preferences.h"

#include <functional>

#include "src/updater/update_texts.h"

namespace lumovane {
namespace {

using platform::Status;
using UpdatesChange = std::function<void(DesktopUpdatePreferences&)>;

// `change` sees only `config.updates`, which keeps the other settings out of its reach. It runs
// within the update call, on the configuration that call hands over, so it must not rely on values
// read earlier.
Status write_updates(const std::filesystem::path& dir, const UpdatesChange& change) {
    auto saved = update_desktop_runtime_config(dir, [&](DesktopRuntimeConfig& config) { change(config.updates); });
    if (!saved) return std::move(saved).take_error();
    return {};
}

// When the data directory cannot be determined, its error is returned before any file is touched.
Status write_updates(const UpdatesChange& change) {
    auto dir = desktop_runtime_data_dir();
    if (!dir) return std::move(dir).take_error();
    return write_updates(*dir, change);
}

// The four ready fields are always replaced together, so the date, link and notes cannot be left
// over from a different version.
void set_ready(DesktopUpdatePreferences& updates, std::optional<std::string> version, const DesktopReleaseInfo& release) {
    updates.ready_version = std::move(version);
    updates.ready_release_date = release.release_date;
    updates.ready_release_notes_url = release.release_notes_url;
    updates.ready_notes = release.release_notes;
}

UpdatesChange failure_change(std::string_view checked_at, DesktopUpdateCheckStatus status,
                             std::string_view error_text) {
    return [checked_at = std::string(checked_at), status, line = first_error_line(error_text)](auto& updates) {
        updates.last_checked_at = checked_at;
        updates.last_check_status = status;
        updates.last_error = line;
    };
}

UpdatesChange up_to_date_change(std::string_view checked_at) {
    return [checked_at = std::string(checked_at)](auto& updates) {
        updates.last_checked_at = checked_at;
        updates.last_check_status = DesktopUpdateCheckStatus::UpToDate;
        updates.last_error.reset();
        // No version and an empty release wipe a ready update recorded earlier, which would
        // otherwise still be offered for install.
        set_ready(updates, std::nullopt, {});
    };
}

// The release is captured by value, like the strings. A success also clears the error of an
// earlier failure.
UpdatesChange ready_change(std::string_view checked_at, std::string_view version, const DesktopReleaseInfo& release) {
    return [checked_at = std::string(checked_at), version = std::string(version), release](auto& updates) {
        updates.last_checked_at = checked_at;
        updates.last_check_status = DesktopUpdateCheckStatus::Ready;
        updates.last_error.reset();
        set_ready(updates, version, release);
    };
}

UpdatesChange auto_check_change(bool enabled) {
    return [enabled](auto& updates) {
        updates.auto_check_enabled = enabled;
        // Only NeverChecked moves to Idle, whichever way the setting is switched. Any other
        // status, such as Ready or CheckFailed, is the result of a real attempt and is kept.
        if (updates.last_check_status == DesktopUpdateCheckStatus::NeverChecked)
            updates.last_check_status = DesktopUpdateCheckStatus::Idle;
    };
}

// Neither the check time nor the ready version changes, so the same version can be installed again
// after the restart.
UpdatesChange install_failure_change(std::string_view error_text) {
    return [line = first_error_line(error_text)](auto& updates) {
        updates.last_check_status = DesktopUpdateCheckStatus::InstallFailed;
        updates.last_error = line;
    };
}

}  // namespace

Status write_update_failure_preferences(std::string_view checked_at, DesktopUpdateCheckStatus status,
                                        std::string_view error_text) {
    return write_updates(failure_change(checked_at, status, error_text));
}
Status write_update_failure_preferences(const std::filesystem::path& dir, std::string_view checked_at,
                                        DesktopUpdateCheckStatus status, std::string_view error_text) {
    return write_updates(dir, failure_change(checked_at, status, error_text));
}

Status write_update_up_to_date_preferences(std::string_view checked_at) {
    return write_updates(up_to_date_change(checked_at));
}
Status write_update_up_to_date_preferences(const std::filesystem::path& dir, std::string_view checked_at) {
    return write_updates(dir, up_to_date_change(checked_at));
}

Status write_update_ready_preferences(std::string_view checked_at, std::string_view version,
                                      const DesktopReleaseInfo& release) {
    return write_updates(ready_change(checked_at, version, release));
}
Status write_update_ready_preferences(const std::filesystem::path& dir, std::string_view checked_at,
                                      std::string_view version, const DesktopReleaseInfo& release) {
    return write_updates(dir, ready_change(checked_at, version, release));
}

Status write_update_auto_check_preference(bool enabled) { return write_updates(auto_check_change(enabled)); }
Status write_update_auto_check_preference(const std::filesystem::path& dir, bool enabled) {
    return write_updates(dir, auto_check_change(enabled));
}

Status write_update_install_failure_preferences(std::string_view error_text) {
    return write_updates(install_failure_change(error_text));
}
Status write_update_install_failure_preferences(const std::filesystem::path& dir, std::string_view error_text) {
    return write_updates(dir, install_failure_change(error_text));
}

void record_update_failure(std::string_view checked_at, DesktopUpdateCheckStatus status, std::string_view error_text) {
    (void)write_update_failure_preferences(checked_at, status, error_text);
}

void record_update_ready(std::string_view checked_at, std::string_view version, const DesktopReleaseInfo& release) {
    (void)write_update_ready_preferences(checked_at, version, release);
}

// Stores the error's own message and not the localized answer the user gets. For an InstallFailed
// error of version 1.5.0 the line begins "update 1.5.0 install failed after desktop runtime
// shutdown: ".
void record_update_install_failure(const platform::Error& error) {
    (void)write_update_install_failure_preferences(error.message);
}

}  // namespace lumovane
