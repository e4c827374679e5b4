#include "src/updater/update_commands.h"

#include <memory>

#include "context/app_context.h"
#include "context/app_identity.h"
#include "context/shell_constants.h"
#include "platform/async/main_thread.h"
#include "platform/services/external_url.h"
#include "src/access/caller_guards.h"
#include "src/state/app_state.h"
#include "src/texts/shared_messages.h"

namespace lumovane {
namespace {

using platform::shell::AppHandle;
using platform::shell::CommandCaller;

}  // namespace

platform::Result<platform::json::Value> desktop_update_status_value(platform::Result<DesktopUpdateStatus> status) {
    if (!status) return std::move(status).take_error();
    return update_status_value(*status);
}

platform::Status require_local_runtime_for_updates(const AppHandle& app, const CommandCaller& caller) {
    return require_local_runtime_for_updates(caller, local_runtime_port(app.state<AppState>()));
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
                                                                              bool auto_check_enabled) {
    return desktop_update_status_value(
        set_update_auto_check_enabled(app.state<DesktopUpdateRuntimeState>(), kAppVersion, auto_check_enabled));
}

platform::async::Future<platform::json::Value> update_open_release_notes_command(const std::string& url) {
    PLATFORM_EXPECT_MAIN_THREAD();
    auto accepted = require_https_release_notes_url(url);
    if (!accepted) return platform::async::ready_future<platform::json::Value>(std::move(accepted).take_error());
    // Answered from the opener's exit, which the main loop watches.
    auto opened = std::make_shared<platform::async::Promise<platform::json::Value>>(
        "the external opener was not waited for");
    auto answer = opened->future();
    platform::services::open_external_url_async(*accepted, [opened](platform::Status done) {
        if (done) opened->set_value();
        else opened->set_error(done.error());
    });
    return answer;
}

platform::Result<platform::json::Value> update_check_now_command(const AppHandle& app) {
    return desktop_update_status_value(check_desktop_updates_now(update_check_host(app)));
}

}  // namespace lumovane
