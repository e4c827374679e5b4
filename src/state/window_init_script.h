#pragma once
// The initialization script of the shell's webview windows: the main window,
// the tray panel and the update window tell their pages the platform alike.

#include <string_view>

namespace lumovane {

// A line feed, the platform line, a line feed.
inline constexpr std::string_view kMainWindowInitScript = "\nwindow.__lumovaneDesktopPlatform = \"linux\";\n";

}  // namespace lumovane
