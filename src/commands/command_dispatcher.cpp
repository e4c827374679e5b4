#include "src/commands/command_dispatcher.h"
#include "platform/core/stderr_line.h"
#include "src/window/window_state_service.h"
#include "src/window/local_startup.h"

#include <cstdio>
#include <functional>
#include <string>

#include "context/permission_manifests.h"
#include "platform/core/dirs.h"
#include "context/app_identity.h"
#include "src/runtime/credentials/credential_store.h"
#include "src/state/app_handle.h"
#include "src/window/shell_rules.h"
#include "src/settings/runtime_config.h"
#include "src/window/main_window.h"
#include "src/shell_pages/recovery_page.h"
#include "src/runtime/remote/remote_runtime.h"
#include "src/window/startup_failure.h"
#include "src/state/startup_trace.h"

namespace lumovane {

using platform::Status;
using platform::shell::AppHandle;
using platform::shell::CommandRequest;
using platform::shell::Responder;

namespace {


void answer(const Responder& responder, const Status& status) {
    if (status) {
        responder.resolve("null");
    } else {
        responder.reject(status.error());
    }
}

Status require_local_runtime_window(const AppHandle& app, const CommandRequest& request) {
    auto port = sidecar_port(app_state(app));
    if (port && is_local_runtime_page(request.window_label, request.page_url, *port)) return {};
    return platform::make_error("This action is only available from the local Lumovane desktop window.");
}

Status retry_remote(const AppHandle& app) {
    auto config = TRY(load_desktop_runtime_config());
    if (!config.remote_server) return platform::make_error("Remote Runtime is not configured.");
    const RemoteServer& server = *config.remote_server;
    auto probed = probe_remote_ready(server);
    if (!probed) {
        store_remote_recovery_context(app_state(app), server.name, server.base_url, probed.error());
        return probed;
    }
    TRY_STATUS(add_remote_runtime_capability(
        server, [](std::string_view json) { return access_policy().add_capability(json); }));
    auto url = TRY(parse_stored_remote_server(server));
    return navigate_main_window(app, url.href());
}

Status use_local_now(const AppHandle& app) {
    TRY(use_local_profile_setting());
    TRY_STATUS(start_local_runtime(local_runtime_context(app)));
    auto url = TRY(local_runtime_url(app_state(app)));
    return navigate_main_window(app, url.href());
}

Status archive_and_reset(const AppHandle& app, const CommandRequest& request) {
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

using Body = std::function<void(const AppHandle&, const CommandRequest&, const Responder&)>;

Body body_for(std::string_view name) {
    if (name == "desktop_workspace_actionable") {
        return [](const AppHandle& app, const CommandRequest& request, const Responder& responder) {
            auto guard = require_local_runtime_window(app, request);
            if (guard) record_startup_phase("workspace_actionable");
            answer(responder, guard);
        };
    }
    if (name == "desktop_archive_and_reset_data") {
        return [](const AppHandle& app, const CommandRequest& request, const Responder& responder) {
            answer(responder, archive_and_reset(app, request));
        };
    }
    auto recovery = [](std::function<Status(const AppHandle&)> action) -> Body {
        return [action](const AppHandle& app, const CommandRequest& request, const Responder& responder) {
            auto guard = require_recovery_page_origin(request.window_label, request.page_url);
            answer(responder, guard ? action(app) : guard);
        };
    };
    if (name == "desktop_runtime_retry_remote") return recovery(retry_remote);
    if (name == "desktop_runtime_use_local_now") return recovery(use_local_now);
    if (name == "desktop_runtime_open_local_settings_modal") return recovery(open_local_settings_url);
    return {};
}

}  // namespace

bool is_desktop_command(std::string_view name) {
    if (name.size() < 16 || name.size() > 41) return false;
    // The application manifest names exactly the shell's commands.
    for (auto command : application_commands())
        if (command == name) return true;
    return false;
}

bool desktop_invoke_handler(AppHandle app, const CommandRequest& request, Responder responder) {
    if (!is_desktop_command(request.command)) return false;
    auto body = body_for(request.command);
    if (!body) {
        responder.reject("command " + request.command + " is not available in this desktop build");
        return true;
    }
    try {
        body(app, request, responder);
    } catch (const std::exception& e) {
        if (!responder.answered()) responder.reject(std::string("command failed: ") + e.what());
    }
    return true;
}

}  // namespace lumovane
