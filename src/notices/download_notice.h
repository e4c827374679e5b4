#pragma once
// The main window's downloads as the user learns of them: a saved file is
// named in a desktop notification, in the shell's language, and in the log;
// a failure is told the same way, with its cause, and logged. One the exit
// ended, or one that was refused before it began, goes to the log only.

#include <string_view>

#include "platform/services/notifications.h"
#include "platform/shell/window.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

// The notification for a saved file: its title in `locale`, the file's path.
platform::services::Notification download_saved_notification(const std::filesystem::path& saved, Locale locale);

// The notification for a failed download: its title in `locale`, the name
// it was to be saved under (its address when it had none yet) and, on a
// line of its own, the cause.
platform::services::Notification download_failed_notification(const platform::shell::DownloadOutcome& outcome,
                                                              Locale locale);

// Tells of one finished download through the application's notification
// client; the settings give the language (English when they cannot be read).
void report_main_window_download(const platform::shell::AppHandle& app,
                                 const platform::shell::DownloadOutcome& outcome);

// Logs a download the main window refused before it began, and why.
void report_refused_main_window_download(std::string_view url, std::string_view why);

}  // namespace lumovane
