#pragma once
// Window events, the exit sequence and the global shortcut's toggle.

#include <cstdint>

#include "platform/shell/app.h"

namespace lumovane {

// The window-event listener for every window; main thread (checked).
void on_desktop_window_event(const platform::shell::Window& window, platform::shell::WindowEvent& event);

// The run-event callback: an exit request while not shutting down is
// replaced by the exit sequence; while that sequence runs, every other exit
// request is held back, so the process ends only through the sequence's own
// request, with its code, once the runtime has stopped.
void on_run_event_shutdown(const platform::shell::AppHandle& app, platform::shell::RunEvent& event);

// The exit sequence: surfaces hidden at once, the runtime stopped on its own
// thread, then the exit.
void run_desktop_exit(const platform::shell::AppHandle& app);

// The global shortcut's handler: a press of the registered combination hides
// the focused main window, otherwise shows (or rebuilds) it. Called on the
// shortcut service's thread; the window work runs elsewhere.
void toggle_main_window_from_shortcut(const platform::shell::AppHandle& app, uint32_t id, bool pressed);

}  // namespace lumovane
