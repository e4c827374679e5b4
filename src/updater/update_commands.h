#pragma once
// Bodies of the main window's update commands. The command table checks the
// caller before a body runs; the arguments arrive decoded.

#include <string>

#include "platform/async/future.h"
#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/shell/app.h"
#include "platform/shell/command.h"
#include "src/updater/update_checks.h"

namespace lumovane {

// A status as the commands answer it; an error passes through.
platform::Result<platform::json::Value> desktop_update_status_value(platform::Result<DesktopUpdateStatus> status);

// The main window on a page of the local runtime; otherwise the text that
// updates belong to the local runtime.
platform::Status require_local_runtime_for_updates(const platform::shell::AppHandle& app,
                                                   const platform::shell::CommandCaller& caller);

// The check run's view of the running shell: its update state, version,
// the main page's event and the build's extra CA.
UpdateCheckHost update_check_host(const platform::shell::AppHandle& app);

// Tells the main page, when there is a main window, that the update status
// changed; an evaluation error is ignored.
void emit_update_status_changed(const platform::shell::AppHandle& app);

// desktop_update_status: the update status object.
platform::Result<platform::json::Value> update_status_command(const platform::shell::AppHandle& app,
                                                              const platform::shell::CommandCaller& caller);

// desktop_update_set_auto_check_enabled: stores the automatic-check switch
// and answers the status.
platform::Result<platform::json::Value> update_set_auto_check_enabled_command(
    const platform::shell::AppHandle& app, bool auto_check_enabled);

// desktop_update_open_release_notes: opens an https release-notes URL in the
// browser. Main thread (checked), which it never blocks: the future is
// fulfilled there once the opener has exited, with null or its failure.
platform::async::Future<platform::json::Value> update_open_release_notes_command(const std::string& url);

// desktop_update_check_now (a task, not for the main thread): checks the
// feed and answers the status.
platform::Result<platform::json::Value> update_check_now_command(const platform::shell::AppHandle& app);

}  // namespace lumovane
