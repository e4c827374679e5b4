#pragma once
// The tray panel as the shell core reaches it.

#include <string_view>

#include "platform/core/http_response.h"
#include "platform/core/result.h"
#include "platform/shell/app.h"

namespace lumovane {

// Whether the tray icon `lumovane.tray` exists.
bool tray_icon_exists(const platform::shell::AppHandle& app);

platform::Status build_tray_icon(const platform::shell::AppHandle& app);

// Hides the `tray-panel` window when it exists; errors are dropped.
void hide_tray_panel(const platform::shell::AppHandle& app);

// Builds the icon when asked visible and missing, removes it when asked
// hidden and present.
platform::Status sync_tray_icon_visibility(const platform::shell::AppHandle& app, bool visible);

// Only the `tray-panel` webview is served; everything else gets 404.
platform::HttpResponse serve_tray_protocol(const platform::shell::AppHandle& app, std::string_view webview_label,
                                           std::string_view uri);

}  // namespace lumovane
