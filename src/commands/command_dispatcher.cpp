#include "src/commands/command_dispatcher.h"

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "platform/async/runtime.h"
#include "platform/json/json_writer.h"
#include "src/commands/command_table.h"
#include "src/commands/export_file.h"
#include "src/commands/notifications.h"
#include "src/commands/runtime_commands.h"
#include "src/commands/shell_commands.h"
#include "src/shortcut/shortcut_commands.h"
#include "src/tray/tray_commands.h"
#include "src/updater/update_commands.h"
#include "src/updater/update_install_commands.h"
#include "src/updater/update_window.h"

namespace lumovane {

namespace json = platform::json;
using platform::Result;
using platform::shell::AppHandle;
using platform::shell::CommandCaller;
using platform::shell::CommandRequest;
using platform::shell::Responder;

namespace {

// One call as a body sees it, its arguments already read.
struct Call {
    const AppHandle& app;
    const CommandCaller& caller;
    const Arguments& args;
    std::string_view command;
};
using Body = Result<json::Value> (*)(const Call&);
// A body that answers later without a thread waiting for it: it starts its
// work (a dialog, a child process) and returns the future that work
// fulfils. It copies what it keeps of the call, which ends when it returns.
using DeferredBody = platform::async::Future<json::Value> (*)(const Call&);

template <typename A>
const A& arg(const Call& call) {
    return std::get<A>(call.args);
}

// The answer for a table name without a body row (a table and body list out of step).
Result<json::Value> not_available(const Call& call) {
    return platform::make_error("command " + std::string(call.command) + " is not available in this desktop build");
}

platform::async::Future<json::Value> save_export(const Call& call) {
    const auto& a = arg<SaveExportArguments>(call);
    return save_export_command(call.app, call.caller, a.filename, a.data);
}

Result<json::Value> notification_show(const Call& call) {
    return notification_show_command(call.app, call.caller, arg<NotificationShowArguments>(call).payload);
}

Result<json::Value> notification_permission(const Call&) { return notification_permission_default(); }

Result<json::Value> tray_fit(const Call& call) {
    return tray_fit_command(call.app, call.caller, arg<TrayFitArguments>(call).height);
}

Result<json::Value> tray_refresh(const Call& call) { return tray_refresh_command(call.app, call.caller); }

Result<json::Value> shell_set_tray_visible(const Call& call) {
    return shell_set_tray_visible_command(call.app, call.caller, arg<SetTrayVisibleArguments>(call).show_tray_icon);
}

Result<json::Value> update_status(const Call& call) { return update_status_command(call.app, call.caller); }

Result<json::Value> update_check_now(const Call& call) { return update_check_now_command(call.app, call.caller); }

Result<json::Value> update_set_auto_check_enabled(const Call& call) {
    return update_set_auto_check_enabled_command(call.app, call.caller,
                                                 arg<AutoCheckArguments>(call).auto_check_enabled);
}

Result<json::Value> update_open_window(const Call& call) { return update_open_window_command(call.app, call.caller); }

Result<json::Value> update_window_status(const Call& call) {
    return update_window_status_command(call.app, call.caller);
}

Result<json::Value> update_window_check_now(const Call& call) {
    return update_window_check_now_command(call.app, call.caller);
}

Result<json::Value> update_window_cancel(const Call& call) {
    return update_window_cancel_command(call.app, call.caller);
}

platform::async::Future<json::Value> update_open_release_notes(const Call& call) {
    return update_open_release_notes_command(arg<ReleaseNotesArguments>(call).url);
}

// A body that starts or stops the local runtime, which may take minutes:
// it runs as a blocking job and the command is answered from there, so the
// main thread never waits for the runtime.
using RuntimeBody = Result<json::Value> (*)(const AppHandle&, const CommandCaller&);

platform::async::Future<json::Value> as_blocking_job(const Call& call, RuntimeBody body) {
    auto done = std::make_shared<platform::async::Promise<json::Value>>("the command ended without an answer");
    auto answer = done->future();
    (void)platform::async::Runtime::shared().post_blocking(
        [done, body, app = call.app, caller = call.caller] { done->set_result(body(app, caller)); });
    return answer;
}

// Exactly one of the two is set.
struct BodyRow {
    constexpr BodyRow(std::string_view n, Body b) : name(n), body(b) {}
    constexpr BodyRow(std::string_view n, DeferredBody d) : name(n), deferred(d) {}
    std::string_view name;
    Body body = nullptr;
    DeferredBody deferred = nullptr;
};

// Each command's body.
constexpr std::array<BodyRow, kCommandCount> kBodies{{
    {"desktop_tray_fit", tray_fit},
    {"desktop_tray_refresh", tray_refresh},
    {"desktop_save_export", save_export},
    {"desktop_notification_show", notification_show},
    {"desktop_notification_permission_state", notification_permission},
    {"desktop_notification_request_permission", notification_permission},
    {"desktop_runtime_profile", [](const Call&) { return runtime_profile_command(); }},
    {"desktop_runtime_use_local", [](const Call&) { return runtime_use_local_command(); }},
    {"desktop_runtime_save_remote",
     [](const Call& c) {
         const auto& a = arg<SaveRemoteArguments>(c);
         return runtime_save_remote_command(a.base_url, a.name);
     }},
    {"desktop_runtime_retry_remote", [](const Call& c) { return runtime_retry_remote_command(c.app, c.caller); }},
    {"desktop_runtime_use_local_now", [](const Call& c) { return as_blocking_job(c, runtime_use_local_now_command); }},
    {"desktop_runtime_open_local_settings_modal",
     [](const Call& c) { return as_blocking_job(c, runtime_open_local_settings_modal_command); }},
    {"desktop_shell_preferences", [](const Call&) { return shell_preferences_command(); }},
    {"desktop_shell_set_locale",
     [](const Call& c) { return shell_set_locale_command(c.app, c.caller, arg<SetLocaleArguments>(c).locale); }},
    {"desktop_shell_set_tray_visible", shell_set_tray_visible},
    {"desktop_shell_set_app_icon",
     [](const Call& c) { return shell_set_app_icon_command(c.app, c.caller, arg<SetAppIconArguments>(c).tier); }},
    // Zen mode has no state in the shell: the page's own choice comes back.
    {"desktop_shell_set_zen_mode", [](const Call& c) { return Result<json::Value>(arg<ZenModeArguments>(c).active); }},
    {"desktop_workspace_actionable", [](const Call& c) { return workspace_actionable_command(c.app, c.caller); }},
    {"desktop_archive_and_reset_data", [](const Call& c) { return as_blocking_job(c, archive_and_reset_data_command); }},
    {"desktop_global_shortcut_preferences",
     [](const Call& c) { return global_shortcut_preferences_command(c.app, c.caller); }},
    {"desktop_global_shortcut_replace",
     [](const Call& c) {
         return global_shortcut_replace_command(c.app, c.caller, arg<ShortcutReplaceArguments>(c).binding);
     }},
    {"desktop_global_shortcut_clear", [](const Call& c) { return global_shortcut_clear_command(c.app, c.caller); }},
    {"desktop_update_status", update_status},
    {"desktop_update_check_now", update_check_now},
    {"desktop_update_set_auto_check_enabled", update_set_auto_check_enabled},
    {"desktop_update_open_release_notes", update_open_release_notes},
    {"desktop_update_install_ready", [](const Call& c) { return update_install_ready_command(c.app, c.caller); }},
    {"desktop_update_open_window", update_open_window},
    {"desktop_update_window_status", update_window_status},
    {"desktop_update_window_check_now", update_window_check_now},
    {"desktop_update_window_cancel", update_window_cancel},
    {"desktop_update_window_install_ready",
     [](const Call& c) { return update_window_install_ready_command(c.app, c.caller); }},
}};

constexpr BodyRow kNotAvailable{"", not_available};

const BodyRow& body_of(std::string_view name) {
    for (const auto& row : kBodies)
        if (row.name == name) return row;
    return kNotAvailable;
}

// The one place an answer is written; the responder delivers it on the
// main thread from wherever it is called.
void answer(const Responder& responder, const Result<json::Value>& result) {
    if (!result) {
        responder.reject(result.error());
        return;
    }
    json::Writer writer(json::Style::Compact);
    writer.value(*result);
    responder.resolve(writer.take());
}

// Reads the arguments and runs or starts the body, on the calling thread;
// the answer is written when the body's result is there. Never throws.
void run(const CommandRow& row, const AppHandle& app, const CommandRequest& request, const Responder& responder) {
    const BodyRow& body = body_of(row.name);
    try {
        auto args = read_arguments(row, request.args_json);
        if (!args) return answer(responder, std::move(args).take_error());
        const CommandCaller caller{request.window_label, request.page_url};
        const Call call{app, caller, *args, row.name};
        if (body.body) return answer(responder, body.body(call));
        body.deferred(call).then([responder](Result<json::Value> result) { answer(responder, result); });
    } catch (const std::exception& e) {
        answer(responder, platform::make_error(std::string("command failed: ") + e.what()));
    }
}

}  // namespace

bool is_desktop_command(std::string_view name) { return find_command(name) != nullptr; }

bool desktop_invoke_handler(AppHandle app, const CommandRequest& request, Responder responder) {
    const CommandRow* row = find_command(request.command);
    if (!row) return false;
    if (row->kind == CommandKind::Sync) {
        run(*row, app, request, responder);
        return true;
    }
    // Task bodies wait (for the main thread, a network request, a child
    // process), so they run on the blocking pool: on a short-task worker each
    // would be one fewer for every other task until it ended. The task owns
    // its copy of the call; should it never run, the last responder copy
    // rejects.
    (void)platform::async::Runtime::shared().post_blocking(
        [row, app, request, responder] { run(*row, app, request, responder); });
    return true;
}

}  // namespace lumovane
