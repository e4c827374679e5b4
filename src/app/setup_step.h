#pragma once
// The setup step: run once on the main thread when the event loop has
// started. It decides how this run starts (remote or local runtime, hidden
// or shown), restores the saved shortcut, connects sign-in to deep links,
// builds the tray icon and starts the updater. Every failure ends on the
// start-up failure page; the step itself never fails.

#include "platform/core/result.h"
#include "platform/shell/app.h"

namespace lumovane {

platform::Status desktop_setup_hook(const platform::shell::AppHandle& app);

// The work itself; stops at its first error.
platform::Status setup_desktop_shell(const platform::shell::AppHandle& app);

void start_desktop_updater(const platform::shell::AppHandle& app);

// Handles one opened URL as a sign-in callback (from any thread).
void handle_deep_link(const platform::shell::AppHandle& app, std::string_view url);

}  // namespace lumovane
