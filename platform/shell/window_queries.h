#pragma once
// Internal: the window component's query commands (window_queries.cpp). Not
// for use outside platform/shell.

#include "platform/shell/app.h"

namespace platform::shell {

// Adds "plugin:window|is_visible" and the other queries to the built-in
// commands.
void add_window_query_commands(AppCore& core);

}  // namespace platform::shell
