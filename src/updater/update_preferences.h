#pragma once
// What the updater records in the settings file under `updates`. Each writer
// is one locked read-modify-write of the whole file that changes only its own
// members; everything else, `last_notified_ready_version` included, is
// written back as read. A writer fails when the file cannot be read, does
// not parse or cannot be written, and then changes nothing.
//
// Every writer has a form on the application data directory and one on a
// given directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "src/settings/runtime_config.h"
#include "src/updater/update_runtime_state.h"

namespace lumovane {

// `status` is CheckFailed or DownloadFailed; `last_error` becomes the first
// line of `error_text`.
platform::Status write_update_failure_preferences(std::string_view checked_at, DesktopUpdateCheckStatus status,
                                                  std::string_view error_text);
platform::Status write_update_up_to_date_preferences(std::string_view checked_at);
platform::Status write_update_ready_preferences(std::string_view checked_at, std::string_view version,
                                                const DesktopReleaseInfo& release);
// Leaves `last_checked_at` alone, so the due rule still measures from the
// last look at the feed.
platform::Status write_update_auto_check_preference(bool enabled);
platform::Status write_update_install_failure_preferences(std::string_view error_text);

platform::Status write_update_failure_preferences(const std::filesystem::path& dir, std::string_view checked_at,
                                                  DesktopUpdateCheckStatus status, std::string_view error_text);
platform::Status write_update_up_to_date_preferences(const std::filesystem::path& dir, std::string_view checked_at);
platform::Status write_update_ready_preferences(const std::filesystem::path& dir, std::string_view checked_at,
                                                std::string_view version, const DesktopReleaseInfo& release);
platform::Status write_update_auto_check_preference(const std::filesystem::path& dir, bool enabled);
platform::Status write_update_install_failure_preferences(const std::filesystem::path& dir,
                                                          std::string_view error_text);

// Best effort: a failed write is dropped, the outcome it records stands.
void record_update_failure(std::string_view checked_at, DesktopUpdateCheckStatus status, std::string_view error_text);
void record_update_ready(std::string_view checked_at, std::string_view version, const DesktopReleaseInfo& release);
void record_update_install_failure(const platform::Error& error);

}  // namespace lumovane
