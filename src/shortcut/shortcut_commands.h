#pragma once
// The bodies of the three global-shortcut commands, run once the command
// table has checked that the main window called: they answer the status or
// one of the shortcut error codes.

#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/shell/app.h"
#include "src/settings/runtime_config.h"
#include "src/shortcut/shortcut_state.h"

namespace lumovane {

// The status as the commands answer it:
// {"binding": {code, superKey, control, alt, shift} | null, "registered", "startupError"}
platform::json::Value global_shortcut_status_json(const GlobalShortcutStatus& status);

// desktop_global_shortcut_preferences: the held binding and the start-up error.
platform::Result<platform::json::Value> global_shortcut_preferences_command(
    const platform::shell::AppHandle& app);
// desktop_global_shortcut_replace: registers, saves and holds `binding`.
platform::Result<platform::json::Value> global_shortcut_replace_command(
    const platform::shell::AppHandle& app, const DesktopGlobalShortcutBinding& binding);
// desktop_global_shortcut_clear: releases and forgets the held binding.
platform::Result<platform::json::Value> global_shortcut_clear_command(const platform::shell::AppHandle& app);

}  // namespace lumovane
