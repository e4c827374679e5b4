#include "src/commands/shell_commands.h"

#include <string>
#include <variant>

#include "context/app_identity.h"
#include "context/permission_manifests.h"
#include "context/shell_constants.h"
#include "platform/core/stderr_line.h"
#include "platform/shell/window.h"
#include "platform/url/url.h"
#include "src/commands/local_data_reset.h"
#include "src/commands/runtime_commands.h"
#include "src/runtime/local/local_runtime.h"
#include "src/runtime/remote/remote_runtime.h"
#include "src/settings/runtime_config.h"
#include "src/state/app_handle.h"
#include "src/state/shell_ports.h"
#include "src/state/startup_trace.h"
#include "src/updater/update_window.h"
#include "src/window/main_window.h"
#include "src/window/startup_failure.h"
#include "src/window/web_languages.h"

namespace lumovane {

namespace json = platform::json;
using platform::Result;
using platform::Status;
using platform::shell::AppHandle;
using platform::shell::CommandCaller;

namespace {

Result<json::Value> null_or_error(const Status& status) {
    if (!status) return platform::make_error(status.error());
    return json::Value{};
}

// What the open windows do once a new locale is stored; the stored locale
// stays whatever happens here.
void follow_locale_change(const AppHandle& app, Locale locale) {
    (void)apply_locale_to_update_window(app, locale);
    (void)app.set_preferred_languages(web_view_languages(locale, ""));
}

}  // namespace

Result<json::Value> shell_set_locale_command(const AppHandle& app, const CommandCaller&, std::string_view locale) {
    const Locale stored = TRY(set_locale_setting(locale));
    follow_locale_change(app, stored);
    return json::Value(locale_name(stored));
}

Result<json::Value> runtime_retry_remote_command(const AppHandle& app) {
    auto config = TRY(load_desktop_runtime_config());
    if (!config.remote_server) return platform::make_error("Remote Runtime is not configured.");
    const RemoteServer& server = *config.remote_server;
    auto probed = probe_remote_ready(server);
    if (!probed) {
        store_remote_recovery_context(app_state(app), server.name, server.base_url, probed.error());
        return platform::make_error(probed.error());
    }
    TRY_STATUS(add_remote_runtime_capability(
        server, [app](const Capability& capability) { return access_policy(app).add_capability(capability); }));
    auto url = TRY(parse_stored_remote_server(server));
    return null_or_error(navigate_main_window(app, url.href()));
}

Result<json::Value> runtime_use_local_now_command(const AppHandle& app) {
    TRY(use_local_profile_setting());
    // A runtime that has reported its process id is running; never a second one.
    if (!local_runtime_pid(app_state(app))) TRY_STATUS(shell_ports(app).start_local_runtime(app));
    auto url = TRY(local_runtime_url(app_state(app)));
    return null_or_error(navigate_main_window(app, url.href()));
}

Result<json::Value> runtime_open_local_settings_modal_command(const AppHandle& app) {
    return null_or_error(open_local_settings_url(app));
}

Result<json::Value> shell_set_app_icon_command(const AppHandle& app, const CommandCaller& caller,
                                               std::string_view tier) {
    const AppIconTier chosen = app_icon_tier(tier);
    const auto png = app_icon_png(chosen);
    auto icon = TRY(platform::shell::decode_png_icon(png.data(), png.size()));
    auto window = app.get_window(caller.window_label);
    if (!window) return platform::make_error("window " + caller.window_label + " not found");
    TRY_STATUS(window->set_icon(icon));
    return json::Value(app_icon_tier_name(chosen));
}

Result<json::Value> workspace_actionable_command() {
    record_startup_phase("workspace_actionable");
    return json::Value{};
}

Result<json::Value> archive_and_reset_data_command(const AppHandle& app) {
    // The texts follow the settings' language; unreadable settings give English.
    auto config = load_desktop_runtime_config();
    const Locale locale = config.ok() ? config->locale : Locale::En;
    AppState& state = app_state(app);
    auto outcome = reset_local_data(state, locale, local_data_reset_steps(state));
    if (auto* rejected = std::get_if<ResetRejected>(&outcome)) return platform::make_error(rejected->text);
    if (auto* failed = std::get_if<ResetFailed>(&outcome)) {
        auto shown = show_startup_error_page(app);
        if (!shown)
            return platform::make_error(failed->text + "; " + std::string(reset_text(ResetText::PageNotShown, locale)) +
                                        ": " + shown.error());
        return platform::make_error(failed->text);
    }
    ShellPorts& shutdown = shell_ports(app);
    (void)shutdown.begin_restart_shutdown(app);
    auto restarted = shutdown.restart(app);
    if (restarted) return json::Value{};
    // Only a failed exec comes back. The data is archived and the shutdown
    // has begun, so the program ends; the next start begins afresh.
    const std::string text = "failed to restart Lumovane after local data reset: " + restarted.error();
    platform::write_stderr_line(text);
    shutdown.exit_after_failed_restart(app);
    return platform::make_error(text);
}

}  // namespace lumovane
