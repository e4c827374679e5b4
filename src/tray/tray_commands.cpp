#include "src/tray/tray_commands.h"

#include <string>

#include "context/shell_constants.h"
#include "platform/async/main_thread.h"
#include "src/state/app_handle.h"
#include "src/tray/tray_body.h"
#include "src/tray/tray_fetch.h"
#include "src/tray/tray_icon.h"
#include "src/tray/tray_panel_show.h"
#include "src/tray/tray_placement.h"

namespace lumovane {
namespace {

using platform::Result;
using platform::json::Value;
using platform::shell::AppHandle;
using platform::shell::CommandCaller;

Result<platform::shell::Window> calling_window(const AppHandle& app, const CommandCaller& caller) {
    auto window = app.get_window(caller.window_label);
    if (!window) return platform::make_error("window " + caller.window_label + " is not available");
    return *window;
}

// The monitor that holds the window's centre.
Result<std::optional<platform::shell::Monitor>> current_monitor(const AppHandle& app,
                                                                const platform::shell::Window& window) {
    auto position = TRY(window.outer_position());
    auto size = TRY(window.outer_size());
    return app.monitor_from_point({position.x + size.width / 2, position.y + size.height / 2});
}

}  // namespace

Value tray_refresh_result(const TrayStatus& status, Locale locale) {
    return Value::object({{"html", Value(render_tray_body(status, locale))}, {"available", Value(status.ok())}});
}

Value build_tray_refresh_payload(const AppHandle& app) {
    auto config = load_desktop_runtime_config();
    const Locale locale = config ? config->locale : Locale::En;
    return tray_refresh_result(load_tray_status(app_state(app), config), locale);
}

Result<Value> tray_fit_command(const AppHandle& app, const CommandCaller& caller, double height) {
    PLATFORM_EXPECT_MAIN_THREAD();
    auto window = TRY(calling_window(app, caller));
    // Checked before the window is asked anything.
    TRY(fit_tray_panel_height(height, kTrayPanelMaxHeight));
    auto monitor = TRY(current_monitor(app, window));
    const int fitted = TRY(fit_tray_panel_height(height, tray_panel_max_height(monitor)));
    TRY_STATUS(window.set_size({kTrayPanelWidth, fitted}));
    if (!monitor) {
        show_waiting_tray_panel(app, window);
        return Value();
    }
    auto position = TRY(window.outer_position());
    // The resize completes later, when the display server confirms it, so
    // the window would still report its old size here and a grown panel
    // would hang below the work area. The undecorated panel's outer size is
    // the size just set.
    const double scale = TRY(window.scale_factor());
    const platform::shell::PhysicalSize outer{round_half_away(kTrayPanelWidth * scale), round_half_away(fitted * scale)};
    TRY_STATUS(window.set_position(keep_in_work_area(position, outer, *monitor)));
    show_waiting_tray_panel(app, window);
    return Value();
}

Result<Value> shell_set_tray_visible_command(const AppHandle& app, const CommandCaller&, bool show_tray_icon) {
    PLATFORM_EXPECT_MAIN_THREAD();
    auto preferences = TRY(set_tray_visible_setting(show_tray_icon));
    // The setting stays written when the icon cannot follow it.
    TRY_STATUS(sync_tray_icon_visibility(app, preferences.show_tray_icon));
    return shell_preferences_value(preferences);
}

}  // namespace lumovane
