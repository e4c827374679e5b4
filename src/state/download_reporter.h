#pragma once
// How the main window's finished downloads, and those it refused before they
// began, are told to the user. The application's wiring registers it as a
// shared state before the application is built; without one a download is
// saved and nothing is told.

#include <functional>
#include <string_view>

#include "platform/shell/window.h"

namespace lumovane {

struct DownloadReporter {
    platform::shell::DownloadObserver report;
    std::function<void(std::string_view url, std::string_view why)> refused;
};

}  // namespace lumovane
