#pragma once
// The tray icon, its panel window and the tray page as the shell core
// reaches them. All but perform_tray_action are for the main thread (each
// checks it at its entry), which none of them holds for a status fetch or a
// runtime start.

#include <string_view>

#include "platform/core/http_response.h"
#include "platform/core/result.h"
#include "platform/shell/app.h"
#include "platform/shell/status_icon/status_icon.h"
#include "src/tray/tray_action.h"

namespace lumovane {

// Whether the tray icon `lumovane.tray` exists.
bool tray_icon_exists(const platform::shell::AppHandle& app);
// Whether the desktop shows it: an icon can exist with no tray to show it.
bool tray_icon_shown(const platform::shell::AppHandle& app);

// Builds the icon; its clicks open and close the panel.
platform::Status build_tray_icon(const platform::shell::AppHandle& app);

// Hides the `tray-panel` window when it exists; errors are dropped.
void hide_tray_panel(const platform::shell::AppHandle& app);

// The `tray-panel` window was shown or hidden: while it is shown, the icon
// offers no tooltip, which a tray may otherwise show over the panel (xfce's,
// after the menu of a right click goes under the pointer).
void on_tray_panel_shown(const platform::shell::AppHandle& app, bool shown);

// Builds the icon when asked visible and missing, removes it when asked
// hidden and present.
platform::Status sync_tray_icon_visibility(const platform::shell::AppHandle& app, bool visible);

// A released left or right click: hides a shown panel; otherwise fetches
// the status on the blocking pool and then places the panel under the icon
// and opens it on a fresh page filled from that same status. A click while
// that fetch runs takes the opening back. Failures go to standard error.
void toggle_tray_panel(const platform::shell::AppHandle& app, const platform::shell::StatusIconEvent& event);

// Runs one tray action (the panel is hidden by the caller). All but Quit may
// wait for the local runtime to start: call them off the main thread.
platform::Status perform_tray_action(const platform::shell::AppHandle& app, const TrayAction& action);

// The lumovane-tray scheme. Only the `tray-panel` webview is served;
// everything else gets 404. An action is answered 204 as soon as the panel
// is hidden and then runs as a blocking job (an unknown id: 400 at once);
// the page is answered without a wait on the main thread.
void serve_tray_protocol(const platform::shell::AppHandle& app, std::string_view webview_label,
                         std::string_view uri, platform::shell::SchemeReply reply);

}  // namespace lumovane
