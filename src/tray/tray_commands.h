#pragma once
// The bodies of the tray panel's commands and of the tray icon setting.
// The dispatcher decodes the arguments and checks that the caller is the
// tray panel; it runs desktop_tray_refresh as a task on the blocking pool,
// the others on the main thread (which they check at their entry).

#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/shell/app.h"
#include "platform/shell/command.h"
#include "src/settings/runtime_config.h"
#include "src/tray/tray_status.h"

namespace lumovane {

// The refresh answer: the status area and whether it came from a snapshot.
platform::json::Value tray_refresh_result(const TrayStatus& status, Locale locale);
// desktop_tray_refresh: the freshly rendered status area.
platform::json::Value build_tray_refresh_payload(const platform::shell::AppHandle& app);

// desktop_tray_fit: makes the panel as tall as its content, inside the work area.
platform::Result<platform::json::Value> tray_fit_command(const platform::shell::AppHandle& app,
                                                         const platform::shell::CommandCaller& caller, double height);

// desktop_shell_set_tray_visible: stores the setting, then makes the icon match it.
platform::Result<platform::json::Value> shell_set_tray_visible_command(const platform::shell::AppHandle& app,
                                                                       const platform::shell::CommandCaller& caller,
                                                                       bool show_tray_icon);

}  // namespace lumovane
