#pragma once
// Internal: the web engine's downloads, saved as their window's options say
// (downloads.cpp). Not for use outside platform/shell.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "platform/core/glib_ptr.h"
#include "platform/shell/app.h"

namespace platform::shell {

// The application's downloads. Main thread only.
struct AppDownloads {
    // Those under way, ended with the application.
    std::vector<GRef<WebKitDownload>> running;
    // The folders whose abandoned downloads were removed.
    std::vector<std::string> swept_folders;
};

// Main thread (those that run after the build check it at their entry:
// PLATFORM_EXPECT_MAIN_THREAD).
// Every download of the web context is saved as its window's options say.
void connect_downloads(AppCore& core);
// Once per folder and process, off the main thread: what downloads of ended
// processes left in the window's download folder.
void remove_abandoned_downloads(AppCore& core, const DownloadOptions& options);
// AppHandle::end_downloads.
void end_running_downloads(AppCore& core);

}  // namespace platform::shell
