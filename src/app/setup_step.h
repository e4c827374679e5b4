#pragma once
// The setup step: run once on the main thread (which it checks) when the
// event loop has started. It decides how this run starts (remote or local runtime, hidden
// or shown), restores the saved shortcut, connects sign-in to deep links,
// builds the tray icon and starts the updater. Every failure ends on the
// start-up failure page; the step itself never fails.

#include <chrono>
#include <functional>
#include <string_view>

#include "platform/core/result.h"
#include "platform/shell/app.h"
#include "src/runtime/remote/remote_runtime.h"
#include "src/settings/runtime_config.h"
#include "src/shortcut/accelerator.h"
#include "src/shortcut/shortcut_state.h"

namespace lumovane {

platform::Status desktop_setup_hook(const platform::shell::AppHandle& app);

// The work itself; stops at its first error.
platform::Status setup_desktop_shell(const platform::shell::AppHandle& app);

void start_desktop_updater(const platform::shell::AppHandle& app);

// A start at login hidden behind the tray icon or the shortcut shows the main
// window after all when, this long after setup, no tray shows the icon and
// no shortcut is registered: nothing else could bring it back. (At login the
// panel often starts after the shell; it gets this while to come.)
inline constexpr std::chrono::seconds kHiddenStartTrayWait{5};
void show_unless_reachable(const platform::shell::AppHandle& app);

// What restoring the saved shortcut asks of the shell.
struct SavedShortcutServices {
    std::function<platform::Status(const ResolvedShortcut&)> register_shortcut;
    std::function<platform::Status()> clear_saved_shortcut;  // sets global_shortcut to null in the settings
};

// Registers the settings' saved shortcut again. One that cannot be resolved
// or registered is cleared from the settings (with its lines on standard
// error) and leaves "shortcut_conflict" as the start-up error; when clearing
// fails the step fails with "shortcut_persistence_failed" and `state` is
// left as it was. Nothing saved: nothing happens.
platform::Status restore_saved_global_shortcut(const DesktopRuntimeConfig& config, DesktopGlobalShortcutState& state,
                                               const SavedShortcutServices& services);

// What starting the configured runtime asks of the shell.
struct RuntimeStartServices {
    std::function<platform::Status(MainWindowStart)> open_local;
    std::function<platform::Status(const RemoteServer&, MainWindowStart)> open_remote;
    std::function<platform::Status()> use_local_profile;  // saves the local profile as active
    std::function<void(std::string_view)> log_startup_error;
};

// The local runtime for the local profile; the stored remote server for the
// remote one. A remote profile without a server, or whose server cannot be
// opened (for example the window cannot be built), is logged, switched to
// the local profile in the settings and started locally.
platform::Status start_configured_runtime(const DesktopRuntimeConfig& config, MainWindowStart start,
                                          const RuntimeStartServices& services);

// Handles one opened URL as a sign-in callback (from any thread).
void handle_deep_link(const platform::shell::AppHandle& app, std::string_view url);

}  // namespace lumovane
