#pragma once
// Decisions of the shell's start-up and exit road that need no window:
// kept pure so they can be tested without a display.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "src/runtime/credentials/credential_store.h"
#include "context/shell_constants.h"
#include "platform/url/url.h"
#include "src/runtime/credentials/credential_store.h"

namespace lumovane {

inline constexpr std::string_view kAutostartFlag = "--lumovane-autostart";
// A line feed, the platform line, a line feed: the main window's
// initialization script.
inline constexpr std::string_view kMainWindowInitScript = "\nwindow.__lumovaneDesktopPlatform = \"linux\";\n";
inline constexpr std::string_view kMainWindowResizeScript =
    "requestAnimationFrame(() => window.dispatchEvent(new Event('resize')))";


// True when any argument, the program path included, is exactly the flag.
bool has_autostart_flag(const std::vector<std::string>& args);

// A start at login stays hidden only when something can bring the window back.
bool decide_start_hidden(bool autostart_flag, bool profile_is_local, bool show_tray_icon,
                         bool shortcut_registered);

struct LogicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct MonitorInfo {
    uint32_t physical_width = 0;
    uint32_t physical_height = 0;
    double scale_factor = 1.0;
};

inline constexpr LogicalSize kMainWindowMinSize{1100, 720};
inline constexpr LogicalSize kMainWindowMaxInitialSize{1440, 960};

// The main window's first inner size from the primary monitor, if any.
LogicalSize initial_main_window_size(const std::optional<MonitorInfo>& primary);

enum class MainCloseAction {
    LetClose,          // shutdown has begun
    RunExitSequence,   // nothing could bring the window back
    HideToBackground,  // tray icon or global shortcut can reopen it
};

// `tray_icon_shown`: the desktop shows the icon, not merely that it exists
// (with no tray to show it, hiding the window would leave nothing on screen).
MainCloseAction decide_main_close(bool shutting_down, bool tray_icon_shown, bool shortcut_registered);

// Whether a failure is one of the two credential-key failures that offer the
// reset: decided by its kind, whatever other text looks like it.
bool is_credential_key_failure(const platform::Error& failure);

// The text of a caught exception, for "panic during ..." messages.
std::string startup_failure_panic_text(const std::exception_ptr& failure);

// Debug text of a stored shortcut binding, as written in start-up notices.
std::string shortcut_binding_debug_text(std::string_view code, bool super_key, bool control, bool alt,
                                        bool shift);

}  // namespace lumovane
