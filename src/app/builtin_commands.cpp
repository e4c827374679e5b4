#include "src/app/builtin_commands.h"

#include <string>

#include "context/shell_constants.h"
#include "platform/async/round_trip.h"
#include "platform/shell/clipboard.h"
#include "src/access/caller_guards.h"
#include "src/app/shell_services.h"
#include "src/commands/command_arguments.h"
#include "src/state/app_handle.h"
#include "src/window/main_window.h"
#include "src/window/startup_failure.h"

namespace lumovane {
namespace {

using platform::shell::AppHandle;
using platform::shell::CommandRequest;
using platform::shell::Responder;
using platform::shell::Window;

void answer(const Responder& responder, const platform::Status& status) {
    if (status) responder.resolve("null");
    else responder.reject(status.error());
}

platform::Result<const platform::services::Autostart*> autostart_of(const AppHandle& app) {
    auto* service = app.service<AutostartService>();
    const platform::services::Autostart* autostart = service ? service->autostart() : nullptr;
    // Without a configuration directory or an executable path there is no
    // entry to write.
    if (autostart == nullptr) return platform::make_error("start at login is not available");
    return autostart;
}

platform::Result<std::string> text_argument(const CommandRequest& request) {
    return CommandArguments("write_text", request.args_json, CommandArguments::Mismatch::expected_only).string("text");
}

// The failure page's button once a ready runtime stopped by itself: the
// runtime starts as the tray's actions start it and the main window goes
// back to its page. The start blocks, so it runs on the blocking pool.
void restart_stopped_runtime(const AppHandle& app, const Window& caller, const CommandRequest& request,
                             const Responder& responder) {
    const auto failure = startup_failure(app_state(app));
    const platform::Status admitted = require_stopped_runtime_page(
        platform::shell::CommandCaller{caller.label(), request.page_url}, failure && failure->runtime_stopped);
    if (!admitted) {
        responder.reject(admitted.error());
        return;
    }
    (void)platform::async::run_blocking_then_on_main(
        [app] {
            platform::Status opened = open_local_runtime_page(app);
            // The page shows the cause; the log keeps it as it keeps a failed start.
            if (!opened) log_failed_start(opened.error());
            return opened;
        },
        [responder](const platform::Status& opened) { answer(responder, opened); },
        [responder] { responder.reject("the local runtime cannot be started: the shell is stopping"); });
}

}  // namespace

void add_builtin_commands(platform::shell::AppBuilder& builder) {
    builder.add_builtin_command(std::string(kRestartRuntimeCommand), restart_stopped_runtime);
    builder.add_builtin_command("plugin:autostart|enable", [](const AppHandle& app, const Window&,
                                                              const CommandRequest&, const Responder& responder) {
        auto autostart = autostart_of(app);
        answer(responder, autostart.ok() ? (*autostart)->enable() : platform::Status(std::move(autostart).take_error()));
    });
    builder.add_builtin_command("plugin:autostart|disable", [](const AppHandle& app, const Window&,
                                                               const CommandRequest&, const Responder& responder) {
        auto autostart = autostart_of(app);
        answer(responder, autostart.ok() ? (*autostart)->disable() : platform::Status(std::move(autostart).take_error()));
    });
    builder.add_builtin_command("plugin:autostart|is_enabled", [](const AppHandle& app, const Window&,
                                                                  const CommandRequest&, const Responder& responder) {
        auto autostart = autostart_of(app);
        if (!autostart.ok()) responder.reject(autostart.error());
        else responder.resolve((*autostart)->is_enabled() ? "true" : "false");
    });
    builder.add_builtin_command("plugin:clipboard-manager|write_text",
                                [](const AppHandle&, const Window&, const CommandRequest& request,
                                   const Responder& responder) {
                                    auto text = text_argument(request);
                                    answer(responder, text.ok() ? platform::shell::write_clipboard_text(*text)
                                                                : platform::Status(std::move(text).take_error()));
                                });
}

}  // namespace lumovane
