#include "src/tray/tray_icon.h"

#include "src/shell_pages/page_response.h"

namespace lumovane {

bool tray_icon_exists(const platform::shell::AppHandle&) { return false; }

platform::Status build_tray_icon(const platform::shell::AppHandle&) {
    return platform::make_error("the tray icon is not available in this desktop build");
}

void hide_tray_panel(const platform::shell::AppHandle& app) {
    if (auto panel = app.get_window("tray-panel")) (void)panel->hide();
}

platform::Status sync_tray_icon_visibility(const platform::shell::AppHandle& app, bool visible) {
    if (visible && !tray_icon_exists(app)) return build_tray_icon(app);
    return {};
}

platform::HttpResponse serve_tray_protocol(const platform::shell::AppHandle&, std::string_view, std::string_view) {
    // The panel page arrives with the tray icon; until then every webview,
    // the panel's included, gets the 404 answer.
    return not_found_response();
}

}  // namespace lumovane
