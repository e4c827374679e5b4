#pragma once
// The window-shell commands that the shell's capabilities grant besides its
// own `desktop_` commands: start at login and writing the clipboard.

#include "platform/shell/app.h"

namespace lumovane {

// "plugin:autostart|enable", "|disable", "|is_enabled" (through the start at
// login service) and "plugin:clipboard-manager|write_text" with {"text": "..."}.
void add_builtin_commands(platform::shell::AppBuilder& builder);

}  // namespace lumovane
