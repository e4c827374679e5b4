#include "src/updater/update_window.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "context/app_identity.h"
#include "context/shell_constants.h"
#include "platform/async/runtime.h"
#include "platform/json/json_reader.h"
#include "platform/log/log.h"
#include "src/tray/shared_messages.h"
#include "src/updater/update_checks.h"
#include "src/updater/update_commands.h"
#include "src/updater/update_page.h"
#include "src/updater/update_status.h"
#include "src/updater/updater_config.h"
#include "src/window/navigation_policy.h"
#include "src/window/shell_rules.h"

namespace lumovane {
namespace {

using platform::Status;
using platform::shell::AppHandle;
using platform::shell::CommandCaller;

constexpr platform::shell::LogicalSize kUpdateWindowSize{560, 430};

Locale stored_locale() {
    auto settings = load_desktop_runtime_config();
    return settings ? settings->locale : Locale::En;
}

std::string update_window_init_script() {
    std::string script(kMainWindowInitScript);
#ifdef LUMOVANE_TEST_HOOKS
    // Lets the end-to-end tests watch what the page shows.
    if (const char* probe = std::getenv("LUMOVANE_TEST_UPDATE_WINDOW_SCRIPT")) script += probe;
#endif
    return script;
}

platform::shell::NavigationDecision decide_navigation(const platform::shell::Window&,
                                                      const platform::shell::NavigationRequest& request) {
    return decide_update_window_navigation(request.url) == NavigationDecision::allow
               ? platform::shell::NavigationDecision::Allow
               : platform::shell::NavigationDecision::Deny;
}

void run_window_check_task(const UpdateCheckHost& host, const DesktopUpdaterConfig& config, uint64_t id,
                           std::optional<UpdateCancelReceiver> cancel) {
    UpdateCheckOutcome outcome = run_desktop_update_check(host, config, id, std::move(cancel));
    // A found release or none is read from the status; a cancel is the user's.
    if (!outcome && outcome.error().kind != DesktopUpdateError::Kind::Canceled)
        platform::log::warn(kLogDesktopUpdater,
                            "desktop update window check failed: " + fmt_desktop_update_error(outcome.error()));
}

}  // namespace

Status open_update_window(const AppHandle& app) {
    if (auto window = app.get_window(kUpdaterWindowLabel)) {
        TRY_STATUS(window->show());
        TRY_STATUS(window->unminimize());
        TRY_STATUS(window->focus());
        // A page still loading reads the status itself once its script runs.
        return window->evaluate_script("if (typeof loadStatus === 'function') loadStatus();");
    }
    platform::shell::WindowOptions options;
    options.label = std::string(kUpdaterWindowLabel);
    options.url = std::string(kUpdateWindowPageUrl);
    options.title = update_window_title(stored_locale());
    options.inner_size = kUpdateWindowSize;
    options.resizable = false;
    options.minimizable = true;
    options.maximizable = false;
    options.decorations = true;
    options.centered = true;
    options.visible = true;
    options.initialization_script = update_window_init_script();
    options.on_navigation = decide_navigation;
    // The platform refuses every new window after this handler has seen it.
    options.on_new_window = [](const platform::shell::Window&, const platform::shell::NewWindowRequest&) {};
    TRY(app.create_window(std::move(options)));
    return {};
}

Status apply_locale_to_update_window(const AppHandle& app, Locale locale) {
    auto window = app.get_window(kUpdaterWindowLabel);
    if (!window) return {};
    TRY_STATUS(window->set_title(update_window_title(locale)));
    // The scheme renders the page afresh in the stored language.
    return window->navigate(std::string(kUpdateWindowPageUrl));
}

Status retitle_update_window(const AppHandle& app) {
    if (!app.get_window(kUpdaterWindowLabel)) return {};
    return apply_locale_to_update_window(app, stored_locale());
}

platform::Result<bool> start_update_window_check(const AppHandle& app) {
    if (auto unavailable = check_desktop_updates_available()) return platform::make_error(std::move(*unavailable));
    const Locale locale = stored_locale();
    auto config = parse_desktop_updater_config();
    if (!config) return platform::make_error(config.error());
    if (!*config) return platform::make_error(std::string(shared_message(SharedMessage::UpdaterUnavailable, locale)));
    UpdateCheckHost host = update_check_host(app);
    auto started = begin_update_check_operation(*host.state, DesktopUpdateOperationKind::UpdateWindow);
    if (!started) return false;
    const uint64_t id = started->id;
    const bool posted = platform::async::Runtime::shared().post_blocking(
        [host, config = std::move(**config), id, cancel = std::move(started->cancel_receiver)]() mutable {
            run_window_check_task(host, config, id, std::move(cancel));
        });
    if (!posted) {
        // Shutting down: the operation must not stay behind as running.
        finish_update_operation(*host.state, id);
        return platform::make_error("the update check could not be started: the shell is shutting down");
    }
    return true;
}

platform::Result<platform::json::Value> update_open_window_command(const AppHandle& app, const CommandCaller& caller) {
    TRY_STATUS(require_local_runtime_for_updates(app, caller));
    TRY_STATUS(open_update_window(app));
    return platform::json::Value();
}

platform::Result<platform::json::Value> update_window_status_command(const AppHandle& app,
                                                                     const CommandCaller& caller) {
    TRY_STATUS(require_update_window_origin(caller));
    return desktop_update_status_value(build_desktop_update_status(app.state<DesktopUpdateRuntimeState>(), kAppVersion));
}

platform::Result<platform::json::Value> update_window_cancel_command(const AppHandle& app,
                                                                     const CommandCaller& caller) {
    TRY_STATUS(require_update_window_origin(caller));
    return platform::json::Value(cancel_update_window_operation(app.state<DesktopUpdateRuntimeState>()));
}

platform::Result<platform::json::Value> update_window_check_now_command(const AppHandle& app,
                                                                        const CommandCaller& caller) {
    TRY_STATUS(require_update_window_origin(caller));
    return platform::json::Value(TRY(start_update_window_check(app)));
}

}  // namespace lumovane
