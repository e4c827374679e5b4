#pragma once
// Log targets of the window shell itself. The application keeps records of
// these only at warning and error level, so the shell's routine chatter does
// not fill the size-limited log file.
//
//   kShellFramework "platform_shell"    the shell framework (application
//                                       builder, event loop, command channel)
//   kShellWindow    "platform_window"   the window layer
//   kShellWebview   "platform_webview"  the webview layer
//   kShellMenu      "platform_menu"     the menu layer
//
// Modules below a component log as the component followed by "::" and the
// module ("platform_window::events"). The framework's service packages log
// as the framework name, an underscore and the package name
// ("platform_shell_single_instance", "platform_shell_window_state").

#include <string_view>

namespace platform::log {

inline constexpr std::string_view kShellFramework = "platform_shell";
inline constexpr std::string_view kShellWindow = "platform_window";
inline constexpr std::string_view kShellWebview = "platform_webview";
inline constexpr std::string_view kShellMenu = "platform_menu";

}  // namespace platform::log
