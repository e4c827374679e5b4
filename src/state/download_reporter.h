#pragma once
// How the main window's finished downloads are told to the user. The
// application's wiring registers it as a shared state before the application
// is built; without one a download is saved and nothing is told.

#include "platform/shell/window.h"

namespace lumovane {

struct DownloadReporter {
    platform::shell::DownloadObserver report;
};

}  // namespace lumovane
