#pragma once
// How the shell starts and when its main window may leave the screen: pure
// decisions, tested without a display.

#include <string>
#include <string_view>
#include <vector>

#include "src/settings/runtime_config.h"

namespace lumovane {

// Whether this process was started at login.
enum class StartKind { Ordinary, AtLogin };
// Whether the tray icon is there to bring the window back.
enum class TrayIcon { Absent, Present };
// Whether the global shortcut is registered to bring the window back.
enum class Shortcut { Unregistered, Registered };
// Whether the shutdown has begun.
enum class Shutdown { NotBegun, Begun };

// AtLogin when any argument, the program path included, is exactly the
// start-at-login flag.
StartKind start_kind(const std::vector<std::string>& args);

// A start at login stays hidden only when something can bring the window
// back. `tray` is the tray icon as configured: under a remote profile it is
// not built, so there it counts for nothing.
bool decide_start_hidden(StartKind start, RuntimeProfile profile, TrayIcon tray, Shortcut shortcut);

enum class MainCloseAction {
    LetClose,          // shutdown has begun
    RunExitSequence,   // nothing could bring the window back
    HideToBackground,  // tray icon or global shortcut can reopen it
};

// `tray`: Present when the desktop shows the icon, not merely when it exists
// (with no tray to show it, hiding the window would leave nothing on screen).
MainCloseAction decide_main_close(Shutdown shutdown, TrayIcon tray, Shortcut shortcut);

// Debug text of a stored shortcut binding, as written in start-up notices.
std::string shortcut_binding_debug_text(std::string_view code, bool super_key, bool control, bool alt,
                                        bool shift);

}  // namespace lumovane
