#include "src/commands/shell_commands.h"

#include <string>

#include "context/app_identity.h"
#include "context/permission_manifests.h"
#include "context/shell_constants.h"
#include "platform/core/dirs.h"
#include "platform/core/stderr_line.h"
#include "platform/shell/window.h"
#include "platform/url/url.h"
#include "src/window/caller_guards.h"
#include "src/commands/runtime_commands.h"
#include "src/runtime/credentials/credential_store.h"
#include "src/runtime/remote/remote_runtime.h"
#include "src/settings/runtime_config.h"
#include "src/state/app_handle.h"
#include "src/state/startup_trace.h"
#include "src/window/local_startup.h"
#include "src/window/main_window.h"
#include "src/window/shell_rules.h"
#include "src/window/startup_failure.h"
#include "src/window/window_state_service.h"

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
void follow_locale_change(const AppHandle&, Locale) {}

}  // namespace

Result<json::Value> shell_set_locale_command(const AppHandle& app, const CommandCaller&, std::string_view locale) {
    const Locale stored = TRY(set_locale_setting(locale));
    follow_locale_change(app, stored);
    return json::Value(locale_name(stored));
}

Result<json::Value> runtime_retry_remote_command(const AppHandle& app, const CommandCaller& caller) {
    TRY_STATUS(require_recovery_page_origin(caller));
    auto config = TRY(load_desktop_runtime_config());
    if (!config.remote_server) return platform::make_error("Remote Runtime is not configured.");
    const RemoteServer& server = *config.remote_server;
    auto probed = probe_remote_ready(server);
    if (!probed) {
        store_remote_recovery_context(app_state(app), server.name, server.base_url, probed.error());
        return platform::make_error(probed.error());
    }
    TRY_STATUS(add_remote_runtime_capability(
        server, [](std::string_view capability) { return access_policy().add_capability(capability); }));
    auto url = TRY(parse_stored_remote_server(server));
    return null_or_error(navigate_main_window(app, url.href()));
}

Result<json::Value> runtime_use_local_now_command(const AppHandle& app, const CommandCaller& caller) {
    TRY_STATUS(require_recovery_page_origin(caller));
    TRY(use_local_profile_setting());
    // A runtime that has reported its process id is running; never a second one.
    if (!sidecar_pid(app_state(app))) TRY_STATUS(start_local_runtime(local_runtime_context(app)));
    auto url = TRY(local_runtime_url(app_state(app)));
    return null_or_error(navigate_main_window(app, url.href()));
}

Result<json::Value> runtime_open_local_settings_modal_command(const AppHandle& app, const CommandCaller& caller) {
    TRY_STATUS(require_recovery_page_origin(caller));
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

Result<json::Value> workspace_actionable_command(const AppHandle& app, const CommandCaller& caller) {
    TRY_STATUS(require_local_runtime_window(caller, sidecar_port(app_state(app))));
    record_startup_phase("workspace_actionable");
    return json::Value{};
}

namespace {

Status archive_and_reset(const AppHandle& app, const CommandCaller& request) {
    bool allowed = false;
    if (request.window_label == kMainWindowLabel) {
        auto url = platform::url::parse(request.page_url);
        if (url.ok() && is_startup_error_url(*url)) allowed = true;
        auto port = sidecar_port(app_state(app));
        if (port && is_local_runtime_page(request.window_label, request.page_url, *port)) allowed = true;
    }
    if (!allowed)
        return platform::make_error(
            "Data recovery is only available from the local Lumovane window or its active credential recovery page.");
    auto kind = take_credential_recovery_state(app_state(app));
    if (!kind) return platform::make_error("Credential recovery reset is not authorized for this desktop runtime.");

    stop_sidecar(app_state(app));
    auto fail_again = [&](const std::string& text, bool retry_allowed) -> Status {
        if (retry_allowed) {
            resume_credential_recovery(app_state(app));
            record_startup_failure(app, text, *kind);
            (void)show_startup_error_page(app);
        } else {
            complete_credential_recovery(app_state(app));
            (void)present_startup_failure(app, text);
        }
        return platform::make_error(text);
    };

    auto data_dir = platform::dirs::app_data_dir(kAppIdentifier);
    if (!data_dir) return fail_again(data_dir.error(), true);
    auto archive = archive_app_data_dir(*data_dir);
    if (!archive) return fail_again(archive.error(), true);
    if (*kind == CredentialRecoveryKind::CredentialKeyUnusable) {
        auto deleted = delete_credential_key(kAppIdentifier);
        if (!deleted) {
            auto restored = restore_app_data_dir(*archive, *data_dir);
            if (!restored) return fail_again(deleted.error() + "; " + restored.error(), false);
            return fail_again(deleted.error(), true);
        }
    }
    platform::write_stderr_line(
        std::string("archived unrecoverable Lumovane data at ") + archive->string() + " before local data reset");
    complete_credential_recovery(app_state(app));
    if (begin_desktop_shutdown(app)) stop_sidecar(app_state(app));
    auto restarted = app.restart();
    if (!restarted) return platform::make_error("failed to restart Lumovane: " + restarted.error());
    return {};
}

}  // namespace

Result<json::Value> archive_and_reset_data_command(const AppHandle& app, const CommandCaller& caller) {
    return null_or_error(archive_and_reset(app, caller));
}

}  // namespace lumovane
