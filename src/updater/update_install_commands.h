#pragma once
// Bodies of the two install commands. Both install the persisted ready
// version and, when that succeeds, do not answer: the program restarts.

#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/shell/app.h"
#include "platform/shell/command.h"
#include "src/updater/update_runtime_state.h"

namespace lumovane {

// What both commands do once their caller passed its guard: the install as
// an operation of `kind` (App from the main window, UpdateWindow from the
// update window, which alone can cancel it). Runs on a worker and blocks it
// while the runtime stops and the tree is swapped. An error is answered in
// the user's language; a failed install after the runtime was stopped is
// recorded and restarts the program instead.
platform::Result<platform::json::Value> install_ready_update(const platform::shell::AppHandle& app,
                                                             DesktopUpdateOperationKind kind);

// desktop_update_install_ready (a task): the main window on the local
// runtime's page installs the ready update (the command table checks the
// caller first).
platform::Result<platform::json::Value> update_install_ready_command(const platform::shell::AppHandle& app);

// desktop_update_window_install_ready (a task): the update window on its
// page installs the ready update, as an operation it can cancel.
platform::Result<platform::json::Value> update_window_install_ready_command(const platform::shell::AppHandle& app);

}  // namespace lumovane
