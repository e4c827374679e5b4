#pragma once
// The window-shell commands that the shell's capabilities grant besides its
// own `desktop_` commands: start at login, writing the clipboard, and the
// failure page's start of a local runtime that stopped.

#include "platform/shell/app.h"

namespace lumovane {

// "plugin:autostart|enable", "|disable", "|is_enabled" (through the start at
// login service), "plugin:clipboard-manager|write_text" with {"text": "..."},
// and "plugin:local-runtime|restart" (the main window on the failure page of a
// ready runtime that stopped by itself: starts it and returns to its page).
void add_builtin_commands(platform::shell::AppBuilder& builder);

}  // namespace lumovane
