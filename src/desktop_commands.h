#pragma once
// The page-to-shell command dispatcher: the 32 `desktop_` commands.

#include <string_view>

#include "platform/shell/app.h"

namespace lumovane {

// Whether `name` is one of the shell's commands.
bool is_desktop_command(std::string_view name);

// The application's command handler. Names that are not the shell's
// commands are not handled (the window shell answers the page).
bool desktop_invoke_handler(platform::shell::AppHandle app, const platform::shell::CommandRequest& request,
                            platform::shell::Responder responder);

// The caller guards the recovery and start-up pages' commands use.
platform::Status require_recovery_page_origin(std::string_view window_label, std::string_view page_url);
bool is_local_runtime_page(std::string_view window_label, std::string_view page_url, uint16_t port);

}  // namespace lumovane
