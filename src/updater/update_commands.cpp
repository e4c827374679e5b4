#include "src/updater/update_commands.h"

#include <memory>

#include "context/app_context.h"
#include "context/app_identity.h"
#include "context/shell_constants.h"
#include "platform/core/stderr_line.h"
#include "platform/json/json_reader.h"
#include "platform/services/external_url.h"
#include "src/state/app_state.h"
#include "src/tray/shared_messages.h"
#include "src/window/caller_guards.h"
#include "src/window/shell_rules.h"

namespace lumovane {
namespace {

using platform::shell::AppHandle;
using platform::shell::CommandCaller;

}  // namespace

platform::Result<platform::json::Value> desktop_update_status_value(platform::Result<DesktopUpdateStatus> status) {
    if (!status) return std::move(status).take_error();
    return platform::json::parse(serialize_desktop_update_status(*status));
}

platform::Status require_local_runtime_for_updates(const AppHandle& app, const CommandCaller& caller) {
    return require_local_runtime_for_updates(caller, sidecar_port(app.state<AppState>()));
}

UpdateCheckHost update_check_host(const AppHandle& app) {
    UpdateCheckHost host;
    host.state = &app.state<DesktopUpdateRuntimeState>();
    host.running_version = std::string(kAppVersion);
    host.emit_status_changed = [app] { emit_update_status_changed(app); };
    if (!updater_extra_ca_file().empty()) host.extra_ca_file = std::string(updater_extra_ca_file());
    return host;
}

void emit_update_status_changed(const AppHandle& app) {
    // Posted, so that a worker finishing a check never waits on the main thread.
    (void)app.run_on_main_thread([app] {
        if (auto main = app.get_window(kMainWindowLabel))
            (void)main->evaluate_script(std::string(kUpdateStatusChangedScript));
    });
}

platform::Result<platform::json::Value> update_status_command(const AppHandle& app, const CommandCaller&) {
    return desktop_update_status_value(build_desktop_update_status(app.state<DesktopUpdateRuntimeState>(), kAppVersion));
}

platform::Result<platform::json::Value> update_set_auto_check_enabled_command(const AppHandle& app,
                                                                              const CommandCaller& caller,
                                                                              bool auto_check_enabled) {
    TRY_STATUS(require_local_runtime_for_updates(app, caller));
    return desktop_update_status_value(
        set_update_auto_check_enabled(app.state<DesktopUpdateRuntimeState>(), kAppVersion, auto_check_enabled));
}

platform::Result<platform::json::Value> update_open_release_notes_command(const AppHandle&, const CommandCaller&,
                                                                          const std::string& url) {
    platform::url::Url accepted = TRY(require_https_release_notes_url(url));
    // The main thread never waits for the browser: a refusal or a failed
    // start is known before open_external_url_async returns, anything later
    // can no longer be answered and goes to standard error.
    auto immediate = std::make_shared<std::optional<platform::Status>>();
    auto answered = std::make_shared<bool>(false);
    platform::services::open_external_url_async(accepted, [immediate, answered](platform::Status done) {
        if (!*answered) {
            *immediate = std::move(done);
        } else if (!done) {
            platform::write_stderr_line("failed to open release notes: " + done.error());
        }
    });
    *answered = true;
    if (*immediate && !**immediate) return std::move(**immediate).take_error();
    return platform::json::Value();
}

platform::Result<platform::json::Value> update_check_now_command(const AppHandle& app, const CommandCaller& caller) {
    TRY_STATUS(require_local_runtime_for_updates(app, caller));
    return desktop_update_status_value(check_desktop_updates_now(update_check_host(app)));
}

}  // namespace lumovane
