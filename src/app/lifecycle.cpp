#include "src/app/lifecycle.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

#include "context/shell_constants.h"
#include "platform/async/runtime.h"
#include "platform/core/stderr_line.h"
#include "platform/log/log.h"
#include "src/app/desktop_shutdown.h"
#include "src/app/local_startup.h"
#include "src/app/service_settings.h"
#include "src/app/start_rules.h"
#include "src/shell_pages/loading_page.h"
#include "src/shortcut/shortcut_state.h"
#include "src/state/app_handle.h"
#include "src/state/startup_trace.h"
#include "src/tray/tray_icon.h"
#include "src/updater/updater_service.h"
#include "src/window/main_window.h"
#include "src/window/startup_failure.h"
#include "src/window/startup_failure_text.h"
#include "src/window/window_state_service.h"

namespace lumovane {

using platform::Status;
using platform::shell::AppHandle;
using Clock = std::chrono::steady_clock;

namespace {

long long elapsed_ms(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Linux keeps at most 15 bytes of a thread's name.
void name_this_thread(const char* name) {
    char shortened[16] = {};
    std::memcpy(shortened, name, std::min(std::strlen(name), sizeof shortened - 1));
    pthread_setname_np(pthread_self(), shortened);
}

void run_shutdown_worker(const AppHandle& app, Clock::time_point exit_start) {
    stop_sidecar(app_state(app));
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
    }
    auto removed = sync_tray_icon_visibility(app, false);
    if (!removed) platform::write_stderr_line("failed to remove tray icon during shutdown: " + removed.error());
    platform::log::info(kLogDesktopLifecycle,
                        "desktop exit surfaces hidden after " + std::to_string(elapsed_ms(exit_start)) + " ms");
    try {
        std::thread([app, exit_start] {
            name_this_thread("lumovane-desktop-shutdown");
            run_shutdown_worker(app, exit_start);
        }).detach();
    } catch (const std::system_error& e) {
        platform::write_stderr_line(std::string("failed to start desktop shutdown worker: ") + e.what());
        stop_sidecar(app_state(app));
        shutdown.exit_sequence_finished();
        app.exit(shutdown.exit_code());
    }
}

void on_desktop_window_event(const platform::shell::Window& window, platform::shell::WindowEvent& event) {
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

namespace {

// Runs on `lumovane-local-runtime-startup`.
Status start_local_runtime_and_navigate(const AppHandle& app, std::future<void> window_built) {
    const std::uint64_t pages_before = main_window_pages_asked();
    auto started = start_or_join_local_runtime(app);
    bool built = true;
    try {
        window_built.get();
    } catch (const std::future_error&) {
        built = false;
    }
    if (!built) {
        stop_sidecar(app_state(app));
        return {};
    }
    if (!started) return started;
    // A failed start (a setup error after the runtime start began) is
    // terminal: the failure page stays and the runtime goes.
    if (desktop_shutdown(app).is_shutting_down() || startup_failure(app_state(app))) {
        stop_sidecar(app_state(app));
        return {};
    }
    auto url = TRY(local_runtime_url(app_state(app)));
    std::string href = url.href();
    return app.run_on_main_thread([app, href, pages_before] {
        if (startup_failure(app_state(app))) {
            // Recorded after the check above; never stop on the main thread.
            platform::async::Runtime::shared().post_blocking([app] { stop_sidecar(app_state(app)); });
            return;
        }
        // A page asked for while the runtime started (a tray action waiting
        // for this start) is what the user wants to see, not the root.
        if (main_window_pages_asked() != pages_before) return;
        record_startup_phase("runtime_navigation_started");
        auto loaded = load_url_in_main_window(app, href);
        if (!loaded) dispatch_startup_failure(app, std::move(loaded).take_error());
    });
}

void run_local_runtime_startup(const AppHandle& app, std::future<void> window_built) {
    auto cancelled = [&app] {
        stop_sidecar(app_state(app));
        record_startup_phase("runtime_startup_cancelled");
    };
    try {
        auto result = start_local_runtime_and_navigate(app, std::move(window_built));
        if (result) return;
        if (desktop_shutdown(app).is_shutting_down()) {
            cancelled();
        } else {
            dispatch_startup_failure(app, std::move(result).take_error(), EarlierFailure::Keep);
        }
    } catch (...) {
        auto text = startup_failure_panic_text(std::current_exception());
        if (desktop_shutdown(app).is_shutting_down()) {
            cancelled();
        } else {
            dispatch_startup_failure(app, platform::make_error("panic during local runtime startup: " + text),
                                     EarlierFailure::Keep);
        }
    }
}

}  // namespace

Status spawn_local_runtime_startup(const AppHandle& app, MainWindowStart start) {
    auto hand_off = std::make_unique<std::promise<void>>();
    std::future<void> window_built = hand_off->get_future();
    try {
        std::thread([app, window_built = std::move(window_built)]() mutable {
            name_this_thread("lumovane-local-runtime-startup");
            run_local_runtime_startup(app, std::move(window_built));
        }).detach();
    } catch (const std::system_error& e) {
        return platform::make_error(e.what());
    }
    auto built = build_main_window(app, std::string(kStartupLoadingPageUrl), start);
    if (!built) return built;  // dropping the promise closes the hand-off
    record_startup_phase("bootstrap_webview_built");
    try {
        hand_off->set_value();
    } catch (const std::future_error&) {
    }
    return {};
}

}  // namespace lumovane
