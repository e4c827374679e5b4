#pragma once
// The main window's downloads as the user learns of them: a saved file is
// named in a desktop notification, in the shell's language, and in the log;
// a failure goes to the log with its cause.

#include <string_view>

#include "platform/services/notifications.h"
#include "platform/shell/window.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

// The notification for a saved file: its title in `locale`, the file's path.
platform::services::Notification download_saved_notification(const std::filesystem::path& saved, Locale locale);

// Tells of one finished download; the settings give the language (English
// when they cannot be read).
void report_main_window_download(const platform::shell::DownloadOutcome& outcome);

}  // namespace lumovane
