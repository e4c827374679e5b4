#include "src/updater/update_install_commands.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "context/app_context.h"
#include "context/app_identity.h"
#include "platform/core/dirs.h"
#include "src/settings/runtime_config.h"
#include "src/state/app_handle.h"
#include "src/state/shell_ports.h"
#include "src/updater/update_commands.h"
#include "src/updater/update_install.h"
#include "src/updater/update_page.h"
#include "src/updater/update_preferences.h"
#include "src/updater/update_status.h"
#include "src/updater/update_texts.h"

namespace lumovane {
namespace {

using platform::shell::AppHandle;

platform::Error answer_error(const platform::Error& error) {
    auto settings = load_desktop_runtime_config();
    return platform::make_error(localized_update_error_message(error, settings ? settings->locale : Locale::En));
}

}  // namespace

platform::Result<platform::json::Value> install_ready_update(const AppHandle& app, DesktopUpdateOperationKind kind) {
    if (auto unavailable = check_desktop_updates_available()) return answer_error(*unavailable);
    auto version = require_installable_ready_version(kAppVersion);
    if (!version) return answer_error(version.error_value());
    auto config = parse_desktop_updater_config();
    if (!config) return answer_error(update_error::failed(config.error()));
    if (!*config) return answer_error(update_error::updater_unavailable(Locale::En));
    // Read now: once the tree is swapped the running executable's link names
    // the old tree under the staging name.
    auto install_dir = platform::dirs::resource_dir();
    if (!install_dir) return answer_error(update_error::failed(install_dir.error()));

    DesktopUpdateRuntimeState& state = app.state<DesktopUpdateRuntimeState>();
    auto started = begin_update_install_operation(state, version.value(), kind);
    if (!started) return answer_error(started.error_value());

    // Whether this install began the shutdown, and so owns the process's
    // end: shared, so that whoever still holds the host stops at most once.
    auto own_shutdown = std::make_shared<std::atomic<bool>>(false);
    UpdateInstallHost host;
    host.state = &state;
    host.running_version = std::string(kAppVersion);
    if (!updater_extra_ca_file().empty()) host.extra_ca_file = std::string(updater_extra_ca_file());
    host.install_dir = std::move(install_dir).value();
    // The shutdown is the application's: an install only asks it.
    host.stop_runtime = [app, own_shutdown] {
        if (!shell_ports(app).begin_restart_shutdown(app)) return false;
        own_shutdown->store(true);
        return true;
    };
    host.restart = [app] { return shell_ports(app).restart(app); };
    host.exit = [app] { shell_ports(app).exit_after_failed_restart(app); };

    UpdateInstallRequest request;
    request.id = started->id;
    request.version = std::move(version).value();
    request.cancel = std::move(started->cancel_receiver);
    request.ready_update = std::move(started->ready_update);
    request.config = std::move(**config);

    auto outcome = run_desktop_update_install(host, std::move(request));
    if (outcome) return platform::json::Value();
    const platform::Error& error = outcome.error_value();
    finish_update_operation(state, started->id);
    if (!error.is(DesktopUpdateErrorKind::InstallFailed)) return answer_error(error);
    // The runtime is stopped and cannot be had back here: the program
    // restarts and comes back with it, unless a shutdown begun elsewhere
    // already ends or restarts it.
    record_update_install_failure(error);
    if (own_shutdown->load()) (void)restart_after_runtime_stop(host);
    return answer_error(error);
}

platform::Result<platform::json::Value> update_install_ready_command(const AppHandle& app) {
    return install_ready_update(app, DesktopUpdateOperationKind::App);
}

platform::Result<platform::json::Value> update_window_install_ready_command(const AppHandle& app) {
    return install_ready_update(app, DesktopUpdateOperationKind::UpdateWindow);
}

}  // namespace lumovane
