#pragma once
// Names the shell's modules share: window labels, the URLs of the shell's
// own pages, and the log targets. Defined here once.

#include <string_view>

namespace lumovane {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kTrayPanelLabel = "tray-panel";
inline constexpr std::string_view kUpdaterWindowLabel = "desktop-updater";
inline constexpr std::string_view kTrayIconId = "lumovane.tray";
inline constexpr std::string_view kMainWindowTitle = "Lumovane";

// Whether the main window shows itself after its first finished page load.
enum class MainWindowStart { shown, hidden };

inline constexpr std::string_view kStartupLoadingPageUrl = "lumovane-startup://localhost/loading";
inline constexpr std::string_view kStartupErrorPageUrl = "lumovane-startup-error://localhost/startup-error";
inline constexpr std::string_view kRecoveryPageUrl = "lumovane-recovery://localhost/remote-runtime";
inline constexpr std::string_view kTrayPageUrl = "lumovane-tray://localhost/";
inline constexpr std::string_view kUpdatePagePath = "/software-update";
inline constexpr std::string_view kUpdateIconPath = "/app-icon.png";
inline constexpr std::string_view kUpdateWindowPageUrl = "lumovane-update://localhost/software-update";

// The window-shell command with which the failure page starts a local
// runtime again that stopped after it was ready.
inline constexpr std::string_view kRestartRuntimeCommand = "plugin:local-runtime|restart";

// "accelerated" or "off": the web views' compositing, whatever the display's
// GL renderer would choose.
inline constexpr std::string_view kWebviewCompositingVariable = "LUMOVANE_WEBVIEW_COMPOSITING";

inline constexpr std::string_view kLogStartupError = "lumovane_desktop::startup_error";
inline constexpr std::string_view kLogDesktopLifecycle = "lumovane_desktop::desktop_lifecycle";
inline constexpr std::string_view kLogLocalRuntime = "lumovane_desktop::runtime_sidecar";
inline constexpr std::string_view kLogDesktopUpdater = "lumovane_desktop::desktop_updater";
inline constexpr std::string_view kLogDownloads = "lumovane_desktop::downloads";
inline constexpr std::string_view kLogNavigation = "lumovane_desktop::navigation";

}  // namespace lumovane
