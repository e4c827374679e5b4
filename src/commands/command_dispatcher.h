#pragma once
// The page-to-shell command dispatcher: the 32 `desktop_` commands.

#include <string_view>

#include "platform/shell/app.h"

namespace lumovane {

// Whether `name` is one of the shell's commands.
bool is_desktop_command(std::string_view name);

// The application's command handler, on the main thread (checked). Names
// that are not the shell's commands are not handled (the window shell
// answers the page). Every
// handled call gets exactly one answer: at once for a synchronous command,
// from its task for a task command.
bool desktop_invoke_handler(platform::shell::AppHandle app, const platform::shell::CommandRequest& request,
                            platform::shell::Responder responder);

}  // namespace lumovane
