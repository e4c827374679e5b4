#pragma once
// Internal: a window's loads and the engine's navigation decisions, kept in
// WindowNavigation (navigation.cpp). Not for use outside platform/shell.

#include <memory>

#include "platform/shell/app.h"

namespace platform::shell {

// Main thread only.
// Hands the view's loads, decisions and new-window requests to the window's
// handlers.
void connect_navigation(const std::shared_ptr<Window::Record>& record);
// Before every load the shell starts itself: the page it leaves loses its
// key at once, and is not asked whether it may be left.
void begin_shell_load(Window::Record& record);

}  // namespace platform::shell
