#include "src/app/lifecycle.h"

#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>

#include "context/shell_constants.h"
#include "platform/async/main_thread.h"
#include "platform/core/stderr_line.h"
#include "platform/core/thread_name.h"
#include "platform/log/log.h"
#include "src/app/desktop_shutdown.h"
#include "src/app/service_settings.h"
#include "src/app/start_rules.h"
#include "src/runtime/local/local_runtime.h"
#include "src/shortcut/shortcut_state.h"
#include "src/state/app_handle.h"
#include "src/tray/tray_icon.h"
#include "src/updater/updater_service.h"
#include "src/window/main_window.h"
#include "src/window/window_state_service.h"

namespace lumovane {

using platform::Status;
using platform::shell::AppHandle;
using Clock = std::chrono::steady_clock;

namespace {

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

void run_shutdown_worker(const AppHandle& app, Clock::time_point exit_start) {
    stop_local_runtime(app_state(app));
    platform::log::info(kLogDesktopLifecycle, "desktop runtime stopped after " + std::to_string(elapsed_ms(exit_start)) +
                                                  " ms; exiting application");
    DesktopShutdown& shutdown = desktop_shutdown(app);
    shutdown.exit_sequence_finished();
    app.exit(shutdown.exit_code());
}

void on_main_close_requested(const platform::shell::Window& window, platform::shell::WindowEvent& event) {
    AppHandle app = window.app();
    const MainCloseAction action =
        decide_main_close(desktop_shutdown(app).is_shutting_down() ? Shutdown::Begun : Shutdown::NotBegun,
                          tray_icon_shown(app) ? TrayIcon::Present : TrayIcon::Absent,
                          global_shortcut_registered(app) ? Shortcut::Registered : Shortcut::Unregistered);
    switch (action) {
        case MainCloseAction::LetClose:
            return;
        case MainCloseAction::RunExitSequence:
            event.prevent_close();
            run_desktop_exit(app);
            return;
        case MainCloseAction::HideToBackground: {
            auto saved = save_main_window_state(app);
            if (!saved)
                platform::write_stderr_line("failed to save main window state before hide: " + saved.error());
            event.prevent_close();
            auto hidden = window.hide();
            if (!hidden) platform::write_stderr_line("failed to hide main window: " + hidden.error());
            return;
        }
    }
}

}  // namespace

void run_desktop_exit(const AppHandle& app) {
    const auto exit_start = Clock::now();
    DesktopShutdown& shutdown = desktop_shutdown(app);
    if (!shutdown.begin(app)) return;
    shutdown.exit_sequence_running();
    hide_tray_panel(app);
    if (auto main = app.get_window(kMainWindowLabel)) {
        auto hidden = main->hide();
        if (!hidden) platform::write_stderr_line("failed to hide main window during shutdown: " + hidden.error());
        // The page waiting on a dialog is answered, as a refusal, and asks no more.
        auto refused = main->refuse_page_dialogs();
        if (!refused) platform::write_stderr_line("failed to close page dialogs during shutdown: " + refused.error());
    }
    auto removed = sync_tray_icon_visibility(app, false);
    if (!removed) platform::write_stderr_line("failed to remove tray icon during shutdown: " + removed.error());
    // A download cut off now leaves nothing of itself in the user's folder.
    app.end_downloads();
    platform::log::info(kLogDesktopLifecycle,
                        "desktop exit surfaces hidden after " + std::to_string(elapsed_ms(exit_start)) + " ms");
    try {
        std::thread([app, exit_start] {
            platform::name_this_thread("lumovane-desktop-shutdown");
            run_shutdown_worker(app, exit_start);
        }).detach();
    } catch (const std::system_error& e) {
        platform::write_stderr_line(std::string("failed to start desktop shutdown worker: ") + e.what());
        stop_local_runtime(app_state(app));
        shutdown.exit_sequence_finished();
        app.exit(shutdown.exit_code());
    }
}

void on_desktop_window_event(const platform::shell::Window& window, platform::shell::WindowEvent& event) {
    PLATFORM_EXPECT_MAIN_THREAD();
    try {
        const std::string& label = window.label();
        if (label == kUpdaterWindowLabel && event.kind == platform::shell::WindowEventKind::CloseRequested) {
            (void)cancel_update_window_operation(window.app().state<DesktopUpdateRuntimeState>());
        } else if (label == kTrayPanelLabel && event.kind == platform::shell::WindowEventKind::Focused &&
                   !event.focused) {
            // A focus-out can be read late, after a reopening has shown and
            // focused the panel again (the one its last hide caused), so the
            // display server is asked whether the focus really went.
            auto focused = window.has_focus();
            if (focused && *focused) return;
            auto hidden = window.hide();
            if (!hidden)
                platform::write_stderr_line("failed to hide Lumovane tray panel after blur: " + hidden.error());
        } else if (label == kTrayPanelLabel && event.kind == platform::shell::WindowEventKind::Shown) {
            on_tray_panel_shown(window.app(), event.shown);
        } else if (label == kMainWindowLabel && event.kind == platform::shell::WindowEventKind::CloseRequested) {
            on_main_close_requested(window, event);
        }
    } catch (const std::exception& e) {
        platform::write_stderr_line(std::string("window event handling failed: ") + e.what());
    }
}

void on_run_event_shutdown(const AppHandle& app, platform::shell::RunEvent& event) {
    if (event.kind != platform::shell::RunEventKind::ExitRequested) return;
    DesktopShutdown& shutdown = desktop_shutdown(app);
    if (shutdown.is_shutting_down()) {
        // A second signal or the main window destroyed meanwhile: the exit
        // sequence ends the process itself, with its code, once the runtime
        // has stopped. (A shutdown begun for an update or a reset restarts
        // the program instead and lets exit requests through.)
        if (shutdown.holds_back_exit(event.exit_code)) event.prevent_exit();
        return;
    }
    event.prevent_exit();
    if (event.exit_code) shutdown.keep_exit_code(*event.exit_code);
    try {
        run_desktop_exit(app);
    } catch (const std::exception& e) {
        platform::write_stderr_line(std::string("desktop exit failed: ") + e.what());
        shutdown.exit_sequence_finished();
        app.exit(shutdown.exit_code());
    }
}

void toggle_main_window_from_shortcut(const AppHandle& app, uint32_t id, bool pressed) {
    // Reopening may start the local runtime: never on the shortcut's thread
    // nor on the main thread, and one press after the other.
    (void)queue_global_shortcut_toggle(app.state<DesktopGlobalShortcutState>(), id, pressed, [app] {
        auto toggle = [&app]() -> Status {
            auto main = app.get_window(kMainWindowLabel);
            // Asked of the server, not taken from focus events: the shortcut's
            // own key grab has just reported the window as unfocused.
            if (main && TRY(main->has_focus())) return main->hide();
            return reopen_main_window(app);
        };
        Status result = toggle();
        if (!result)
            platform::write_stderr_line("failed to toggle main window from global shortcut: " + result.error());
    });
}

}  // namespace lumovane
