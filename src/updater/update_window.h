#pragma once
// The software update window (`desktop-updater`) and the bodies of its
// commands. Window operations run on the main thread.

#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/shell/app.h"
#include "platform/shell/command.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

// Brings an open window forward and refreshes its status, or builds it in
// the stored language (English when the settings cannot be read).
platform::Status open_update_window(const platform::shell::AppHandle& app);

// Retitles an open window and reloads its page in `locale`; nothing when
// no window is open.
platform::Status apply_locale_to_update_window(const platform::shell::AppHandle& app, Locale locale);
// The same in the stored language (English when it cannot be read).
platform::Status retitle_update_window(const platform::shell::AppHandle& app);

// Starts a check of the window's own on the shared run time: true when it
// started, false when another update operation runs, or the text of why
// updates cannot be checked.
platform::Result<bool> start_update_window_check(const platform::shell::AppHandle& app);

// The command bodies run once the command table has checked their caller.
// desktop_update_open_window: null.
platform::Result<platform::json::Value> update_open_window_command(const platform::shell::AppHandle& app);
// desktop_update_window_status: the update status object.
platform::Result<platform::json::Value> update_window_status_command(const platform::shell::AppHandle& app);
// desktop_update_window_cancel: whether a cancel signal was delivered.
platform::Result<platform::json::Value> update_window_cancel_command(const platform::shell::AppHandle& app);
// desktop_update_window_check_now: whether a check started.
platform::Result<platform::json::Value> update_window_check_now_command(const platform::shell::AppHandle& app);

}  // namespace lumovane
