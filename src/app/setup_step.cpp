/*
 * Carries out the setup step on the main thread: sign-in links, the saved shortcut, the configured
 * runtime with its main window, the tray icon and the updater, in that order. The order matters,
 * because the shortcut's registration helps decide whether the window starts hidden, and opening
 * the runtime may change the saved profile that the tray depends on. Shortcut and runtime logic
 * receive their side effects as bundles of functions, so they hold only the decisions. Errors and
 * exceptions from the sequence end in desktop_setup_hook, which shows them as a startup failure.
 */
#include "src/app/setup_step.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "context/shell_constants.h"
#include "platform/async/main_thread.h"
#include "platform/async/runtime.h"
#include "platform/core/stderr_line.h"
#include "platform/json/json_reader.h"
#include "platform/log/log.h"
#include "src/app/desktop_shutdown.h"
#include "src/app/local_startup.h"
#include "src/app/shell_services.h"
#include "src/app/start_rules.h"
#ifdef LUMOVANE_TEST_HOOKS
#include "src/app/test_hooks.h"
#endif
#include "src/runtime/remote/remote_runtime.h"
#include "src/settings/runtime_config.h"
#include "src/shortcut/shortcut_change.h"
#include "src/signin/browser_signin.h"
#include "src/state/app_handle.h"
#include "src/state/startup_trace.h"
#include "src/tray/tray_icon.h"
#include "src/updater/updater_service.h"
#include "src/window/main_window.h"
#include "src/window/startup_failure.h"
#include "src/window/startup_failure_text.h"

namespace lumovane {

using platform::Status;
using platform::shell::AppHandle;

// The callback handler gets the sign-in state, a clock and a navigation function; the main window
// moves only if the handler calls that function with a target.
void handle_deep_link(const AppHandle& app, std::string_view url) {
    handle_desktop_auth_callback(url, app.state<DesktopAuthState>(), read_system_clock,
                                 [app](const platform::url::Url& target) {
                                     return navigate_main_window(app, target.href());
                                 });
}

namespace {

// Payload of the opened-URL event: a JSON array of URL strings.
std::optional<std::vector<std::string>> parse_url_array(const std::string& payload) {
    auto value = platform::json::parse(payload);
    if (!value.ok() || !value->is_array()) return std::nullopt;
    std::vector<std::string> urls;
    for (const auto& item : *value->as_array()) {
        // One item that is not a string discards the whole array: ["a", 1] yields no URLs at all,
        // not just "a". An empty array is valid and yields an empty list.
        if (!item.is_string()) return std::nullopt;
        urls.push_back(*item.as_string());
    }
    return urls;
}

// Each function captures its own copy of the app handle, so the bundle stays usable after this
// call returns.
RemoteOpenServices remote_open_services(const AppHandle& app) {
    RemoteOpenServices services;
    services.add_capability = [app](const Capability& capability) {
        return access_policy(app).add_capability(capability);
    };
    services.store_recovery_context = [app](const RemoteServer& server, std::string_view message) {
        store_remote_recovery_context(app_state(app), server.name, server.base_url, message);
    };
    services.build_main_window = [app](const platform::url::Url& url, MainWindowStart start) {
        return build_main_window(app, url.href(), start);
    };
    return services;
}

SavedShortcutServices saved_shortcut_services(const AppHandle& app) {
    SavedShortcutServices services;
    services.register_shortcut = global_shortcut_operations(app).register_shortcut;
    // TRY passes a failure on, and the empty return drops the setting call's value, since the
    // caller needs only success or failure.
    services.clear_saved_shortcut = []() -> Status {
        TRY(clear_global_shortcut_setting());
        return {};
    };
    return services;
}

RuntimeStartServices runtime_start_services(const AppHandle& app) {
    RuntimeStartServices services;
    services.open_local = [app](MainWindowStart start) { return open_local_runtime(app, start); };
    services.open_remote = [app](const RemoteServer& server, MainWindowStart start) {
        return open_remote_runtime(server, start, remote_open_services(app));
    };
    services.use_local_profile = []() -> Status {
        TRY(use_local_profile_setting());
        return {};
    };
    services.log_startup_error = log_startup_error;
    return services;
}

// Said once, before the first window: how every web view of the shell draws.
void log_webview_compositing(const AppHandle& app) {
    auto choice = app.webview_compositing();
    // The choice is only reported here, so failing to learn it skips the log line and does not
    // stop the start.
    if (!choice.ok()) return;
    const bool off = choice->compositing == platform::shell::Compositing::Off;
    platform::log::info(kLogDesktopLifecycle, std::string("webview compositing: ") + (off ? "off" : "accelerated") +
                                                  " (" + choice->reason + ")");
}

}  // namespace

// Ends in one of three ways: with no saved shortcut the state is left untouched; a registered one
// is stored as the current binding; an unusable one is cleared from the settings and leaves a
// conflict code in the state.
Status restore_saved_global_shortcut(const DesktopRuntimeConfig& config, DesktopGlobalShortcutState& state,
                                     const SavedShortcutServices& services) {
    if (!config.global_shortcut) return {};
    const DesktopGlobalShortcutBinding& stored = *config.global_shortcut;
    auto debug = shortcut_binding_debug_text(stored.code, stored.super_key, stored.control, stored.alt, stored.shift);
    std::optional<DesktopGlobalShortcutBinding> binding;
    std::optional<std::string> startup_error;
    // Stays false both when the stored binding cannot be resolved and when registration is
    // refused, so both cases share the clearing below. Only a refused registration writes its own
    // error line first.
    bool usable = false;
    if (auto resolved = resolve_shortcut_binding(stored)) {
        auto registered = services.register_shortcut(*resolved);
        if (registered) {
            binding = resolved->binding;
            usable = true;
        } else {
            platform::write_stderr_line(
                std::string("failed to register saved desktop global shortcut ") + debug + ": " + registered.error());
        }
    }
    if (!usable) {
        // If clearing fails, the function returns before the state is replaced, and
        // setup_desktop_shell stops there, before any runtime is opened.
        if (!services.clear_saved_shortcut()) return shortcut_error(ShortcutError::PersistenceFailed);
        platform::write_stderr_line(
            std::string("saved desktop global shortcut ") + debug + " is unavailable; clearing saved binding");
        startup_error = std::string(shortcut_error_code(ShortcutError::Conflict));
    }
    // Exactly one of the two fields is set here: the binding after success, the error code after a
    // clearing.
    state.status.replace(GlobalShortcutStatus{std::move(binding), std::move(startup_error)});
    return {};
}

// A remote profile falls back to local in two cases, no configured server or a failed opening,
// each with a logged reason. A failure of the local runtime has no further fallback and goes to
// the caller.
Status start_configured_runtime(const DesktopRuntimeConfig& config, MainWindowStart start,
                                const RuntimeStartServices& services) {
    if (config.active_profile == RuntimeProfile::Local) return services.open_local(start);
    if (!config.remote_server) {
        services.log_startup_error("remote runtime has no configured server; falling back to local runtime");
    } else {
        auto opened = services.open_remote(*config.remote_server, start);
        if (opened) return opened;
        services.log_startup_error("failed to open configured remote runtime; falling back to local runtime: " +
                                   opened.error());
    }
    // The switch to the local profile is saved before the local runtime opens, so the reload in
    // setup_desktop_shell sees the local profile. If saving fails, the local runtime is not opened
    // and the error is returned.
    TRY_STATUS(services.use_local_profile());
    return services.open_local(start);
}

void start_desktop_updater(const AppHandle& app) { install_desktop_updater(app); }

// Safety net for a hidden start: after the wait, the window is shown unless a tray icon or a
// registered shortcut gives the user a way to reach it. The checks run after the wait, on the main
// thread, so they see what really came up and not what the settings promised.
void show_unless_reachable(const AppHandle& app) {
    platform::async::run_after(kHiddenStartTrayWait, [app] {
        (void)platform::async::MainThread::post([app] {
            if (desktop_shutdown(app).is_shutting_down() || tray_icon_shown(app) || global_shortcut_registered(app))
                return;
            // The window may be gone by the time the wait ends; then there is nothing to show.
            auto main = app.get_window(kMainWindowLabel);
            if (!main) return;
            auto shown = show_main_window(*main);
            if (!shown)
                platform::write_stderr_line("failed to show main window after a hidden start: " + shown.error());
        });
    });
}

Status setup_desktop_shell(const AppHandle& app) {
    PLATFORM_EXPECT_MAIN_THREAD();
    // Sign-in callbacks of later launches arrive as opened-URL events.
    auto* deep_links = app.service<DeepLinkService>();
    if (deep_links) {
        // The listener is in place before the launch URL is handled below. A payload that does not
        // parse as an array of strings is ignored as a whole.
        deep_links->links()->listen([app](std::string_view, const std::string& payload) {
            auto urls = parse_url_array(payload);
            if (!urls) return;
            for (const auto& url : *urls) handle_deep_link(app, url);
        });
        // The URL this process was launched with.
        for (const auto& url : deep_links->links()->current()) handle_deep_link(app, url);
    }

    auto config = TRY(load_desktop_runtime_config());
    // Must come before the hidden-start decision, which asks whether a shortcut is registered.
    TRY_STATUS(restore_saved_global_shortcut(config, app.state<DesktopGlobalShortcutState>(),
                                             saved_shortcut_services(app)));
    // The tray icon is not built yet, so the setting stands in for it here; show_unless_reachable
    // later checks the icon itself.
    const bool start_hidden =
        decide_start_hidden(start_kind(app.args()), config.active_profile,
                            config.show_tray_icon ? TrayIcon::Present : TrayIcon::Absent,
                            global_shortcut_registered(app) ? Shortcut::Registered : Shortcut::Unregistered);
    TRY_STATUS(start_configured_runtime(config, start_hidden ? MainWindowStart::hidden : MainWindowStart::shown,
                                        runtime_start_services(app)));
    // A remote fallback may have switched the profile to local.
    auto reloaded = TRY(load_desktop_runtime_config());
    // Uses the reloaded settings: a start configured as remote that fell back to local gets its
    // tray icon here, which the config read earlier would deny it. A profile still remote gets
    // none.
    if (reloaded.active_profile == RuntimeProfile::Local && reloaded.show_tray_icon) TRY_STATUS(build_tray_icon(app));
    if (start_hidden) show_unless_reachable(app);
    start_desktop_updater(app);
    return {};
}

#ifdef LUMOVANE_TEST_HOOKS
// Holds the main thread as a slow start of the toolkit does.
void wait_for_setup_gate() {
    const auto& gate = app_test_hooks().setup_gate;
    if (!gate) return;
    // The deadline lets the start go on even if the gate file never appears. A failed existence
    // check reads as not there yet, so polling continues.
    const auto until = std::chrono::steady_clock::now() + kSetupGateLimit;
    std::error_code ec;
    while (!std::filesystem::exists(*gate, ec) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
#endif

// Returns success even when setup fails: the failure is shown to the user in place of being
// returned to the caller.
Status desktop_setup_hook(const AppHandle& app) {
    PLATFORM_EXPECT_MAIN_THREAD();
#ifdef LUMOVANE_TEST_HOOKS
    wait_for_setup_gate();
#endif
    record_startup_phase("setup_enter");
    log_webview_compositing(app);
    // Only here, past the single-instance check: a second launch must not
    // take a running instance's temporary file from under its save.
    if (auto dir = desktop_runtime_data_dir(); dir.ok()) keep_desktop_runtime_data_private(*dir);
    // Returned errors and thrown exceptions both lead to the startup failure display, so no
    // exception from the setup sequence leaves this hook.
    try {
        auto result = setup_desktop_shell(app);
        if (!result) show_desktop_startup_failure(app, std::move(result).take_error());
    } catch (...) {
        show_desktop_startup_failure(app, platform::make_error("panic during desktop setup: " +
                                                               startup_failure_panic_text(std::current_exception())));
    }
    // Reached after success and failure alike, so the single-instance service learns that setup is
    // over in both cases.
    if (auto* single_instance = app.service<SingleInstanceService>()) single_instance->setup_done(app);
    return {};
}

}  // namespace lumovane
