#pragma once
// The bodies of the commands that act on the running shell: windows, the
// local and remote runtime, the start-up trace, the local data reset.

#include <string_view>

#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/shell/app.h"
#include "platform/shell/command.h"

namespace lumovane {

// The bodies below up to the locale's run once their caller has passed the
// row's rule (the recovery page; the local runtime's window for the trace).
// desktop_runtime_retry_remote: probes the stored server and loads it in
// the main window; a failed probe becomes the recovery page's message.
platform::Result<platform::json::Value> runtime_retry_remote_command(const platform::shell::AppHandle& app);
// This one, the next and desktop_archive_and_reset_data start or stop the
// local runtime and wait for it: never on the main thread (their rows are
// tasks).
// desktop_runtime_use_local_now: the local profile, the local runtime
// started when it has not reported itself, and the main window on it.
platform::Result<platform::json::Value> runtime_use_local_now_command(const platform::shell::AppHandle& app);
// desktop_runtime_open_local_settings_modal: the local runtime's desktop
// settings in the main window; the active profile stays as it is.
platform::Result<platform::json::Value> runtime_open_local_settings_modal_command(
    const platform::shell::AppHandle& app);
// desktop_shell_set_locale: normalizes and stores the tag; answers the
// stored locale's code ("pt-PT" answers "pt-BR", an unknown tag "en").
platform::Result<platform::json::Value> shell_set_locale_command(const platform::shell::AppHandle& app,
                                                                 const platform::shell::CommandCaller& caller,
                                                                 std::string_view locale);
// desktop_shell_set_app_icon: the tier's icon on the calling window; answers the tier.
platform::Result<platform::json::Value> shell_set_app_icon_command(const platform::shell::AppHandle& app,
                                                                   const platform::shell::CommandCaller& caller,
                                                                   std::string_view tier);
// desktop_workspace_actionable: the start-up trace phase "workspace_actionable".
platform::Result<platform::json::Value> workspace_actionable_command();
// desktop_archive_and_reset_data, once its caller passed the row's rule:
// archives the data directory and restarts.
platform::Result<platform::json::Value> archive_and_reset_data_command(const platform::shell::AppHandle& app);

}  // namespace lumovane
