#pragma once
// The checks command bodies make of their caller after the access policy
// has admitted the call: which window, on which page. Each passes or gives
// the one text the page is rejected with; a rejected call changes nothing.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/core/result.h"
#include "platform/shell/app.h"
#include "platform/shell/command.h"
#include "src/access/page_origins.h"

namespace lumovane {

inline constexpr std::string_view kMainWindowOnlyText =
    "Desktop shell settings are only available from the main Lumovane window.";
inline constexpr std::string_view kExportMainWindowOnlyText = "Export is only available from the main Lumovane window.";
inline constexpr std::string_view kLocalRuntimeWindowOnlyText =
    "This action is only available from the local Lumovane desktop window.";
inline constexpr std::string_view kCredentialRecoveryCallerText =
    "Data recovery is only available from the local Lumovane window or its active credential recovery page.";
inline constexpr std::string_view kLocalRuntimeForUpdatesText =
    "Updates apply to this desktop app. Switch to Local Runtime to manage desktop updates.";
inline constexpr std::string_view kRecoveryPageOriginError =
    "Remote Runtime recovery actions are only available from the recovery page.";
inline constexpr std::string_view kStoppedRuntimePageOnlyText =
    "The local runtime can only be started again from its failure page after it stopped.";
inline constexpr std::string_view kTrayPanelOnlyText = "Tray commands are only available from the owned tray panel.";
inline constexpr std::string_view kTrayPanelHiddenText = "Tray panel is hidden.";
inline constexpr std::string_view kUpdateWindowOnlyText =
    "Software Update actions are only available from the update window.";

platform::Status require_main_window(const platform::shell::CommandCaller& caller);
// The main window, refused with the export's own text.
platform::Status require_main_window_for_export(const platform::shell::CommandCaller& caller);
// The main window on a page of the local runtime (is_local_runtime_page).
// `runtime_port` is the local runtime's port, none before a start chose one.
platform::Status require_local_runtime_window(const platform::shell::CommandCaller& caller,
                                              std::optional<uint16_t> runtime_port);
// The local-window check with the updater's own text for every failure.
platform::Status require_local_runtime_for_updates(const platform::shell::CommandCaller& caller,
                                                   std::optional<uint16_t> runtime_port);
// The main window on exactly the start-up failure page, or on a page of the
// local runtime at `runtime_port`.
platform::Status require_credential_recovery_caller(const platform::shell::CommandCaller& caller,
                                                    std::optional<uint16_t> runtime_port);
// The main window on exactly the start-up failure page, while the failure it
// shows is a ready local runtime that stopped by itself.
platform::Status require_stopped_runtime_page(const platform::shell::CommandCaller& caller, bool runtime_stopped);
// The main window on the Remote Runtime recovery page.
platform::Status require_recovery_page_origin(const platform::shell::CommandCaller& caller);
// The `tray-panel` window on the tray panel's page, given the window's
// label and the URL it shows.
platform::Status require_tray_panel_origin(std::string_view window_label, std::string_view page_url);
// The calling window, asked for its URL now rather than trusting the one
// the call was made from, is the tray panel on its page. On the main thread
// it asks the window directly.
platform::Status require_tray_panel(const platform::shell::AppHandle& app,
                                    const platform::shell::CommandCaller& caller);
// The same, while the panel is shown.
platform::Status require_shown_tray_panel(const platform::shell::AppHandle& app,
                                          const platform::shell::CommandCaller& caller);
// The `desktop-updater` window on its page.
platform::Status require_update_window_origin(const platform::shell::CommandCaller& caller);

}  // namespace lumovane
