#include "src/tray/tray_icon.h"

#include <cstdlib>
#include <string>

#include "context/shell_constants.h"
#include "platform/core/stderr_line.h"
#include "platform/log/log.h"
#include "platform/url/url.h"
#include "src/settings/runtime_config.h"
#include "src/shell_pages/page_response.h"
#include "src/tray/tray_fetch.h"
#include "src/tray/tray_icon_image.h"
#include "src/tray/tray_page.h"
#include "src/tray/tray_panel_show.h"
#include "src/tray/tray_placement.h"
#include "src/window/main_window.h"
#include "src/window/shell_rules.h"

namespace lumovane {
namespace {

using platform::Status;
using platform::shell::AppHandle;
using platform::shell::Monitor;
using platform::shell::StatusIconEvent;

constexpr std::string_view kActionPrefix = "/action/";

Locale settings_locale() {
    auto config = load_desktop_runtime_config();
    return config ? config->locale : Locale::En;
}

// The monitor at a point, else the primary one, else none.
std::optional<Monitor> monitor_for(const AppHandle& app, platform::shell::PhysicalPosition point) {
    if (auto at = app.monitor_from_point(point); at && *at) return *at;
    if (auto primary = app.primary_monitor(); primary && *primary) return *primary;
    return std::nullopt;
}

Status open_tray_panel(const AppHandle& app, const StatusIconEvent& event) {
    auto panel = app.get_window(kTrayPanelLabel);
    if (panel) {
        if (TRY(panel->is_visible())) return panel->hide();
    }
    const TrayStatus status = load_tray_status(app);

    double main_scale = 1.0;
    if (auto main = app.get_window(kMainWindowLabel)) {
        if (auto scale = main->scale_factor()) main_scale = *scale;
    }
    const PhysicalRect near = icon_rect_in_physical(event.rect, main_scale);
    const platform::shell::PhysicalPosition centre{round_half_away(near.x + near.width * 0.5),
                                                   round_half_away(near.y + near.height * 0.5)};
    const std::optional<Monitor> monitor = monitor_for(app, centre);
    const int height = estimate_tray_panel_height(status, tray_panel_max_height(monitor));
    const PhysicalRect icon = icon_rect_in_physical(event.rect, monitor ? monitor->scale_factor : 1.0);
    const TrayPanelPlacement placement = place_tray_panel(icon, height, monitor);
    const Locale locale = settings_locale();

    if (panel) {
        TRY_STATUS(panel->navigate(std::string(kTrayPageUrl)));
        TRY_STATUS(panel->set_size({kTrayPanelWidth, height}));
        TRY_STATUS(panel->set_position(placement.position));
        show_tray_panel_when_fitted(app);
        return {};
    }
    platform::shell::WindowOptions options;
    options.label = std::string(kTrayPanelLabel);
    options.url = std::string(kTrayPageUrl);
    options.initialization_script = std::string(kMainWindowInitScript);
    options.title = std::string(tray_window_title(locale));
    options.inner_size = {kTrayPanelWidth, height};
    options.resizable = false;
    options.minimizable = false;
    options.maximizable = false;
    options.closable = false;
    options.visible = false;
    options.decorations = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    // In the main window's web process, so the panel starts no process of
    // its own; without compositing, which under software GL would more than
    // double what the panel adds (about 90 MB instead of 40) and keep a
    // compositor busy.
    options.related_to = std::string(kMainWindowLabel);
    options.compositing = platform::shell::Compositing::Off;
    auto created = TRY(app.create_window(std::move(options)));
    TRY_STATUS(created.set_position(placement.position));
    show_tray_panel_when_fitted(app);
    return {};
}

}  // namespace

bool tray_icon_exists(const AppHandle&) { return platform::shell::status_icon_exists(std::string(kTrayIconId)); }

Status build_tray_icon(const AppHandle& app) {
#ifdef LUMOVANE_TEST_HOOKS
    // Lets the start-up tests reach a setup failure after the runtime start.
    if (std::getenv("LUMOVANE_TEST_FAIL_TRAY_ICON")) return platform::make_error("the tray icon failed (test hook)");
#endif
    platform::shell::StatusIconOptions options;
    options.id = std::string(kTrayIconId);
    options.title = "Lumovane";
    options.image = TRY(platform::shell::decode_png_icon(kTrayIconPng.data(), kTrayIconPng.size()));
    options.image_is_template = true;
    options.tooltip = "Lumovane";
    options.on_event = [app](const StatusIconEvent& event) { toggle_tray_panel(app, event); };
    TRY_STATUS(platform::shell::build_status_icon(std::move(options)));
    const auto backend = platform::shell::status_icon_backend(std::string(kTrayIconId));
    platform::log::info(kLogDesktopLifecycle, backend == platform::shell::StatusIconBackend::StatusNotifierItem
                                                  ? "tray icon shown as a StatusNotifierItem"
                                                  : "tray icon shown as an XEmbed status icon");
    return {};
}

void hide_tray_panel(const AppHandle& app) {
    drop_waiting_tray_panel();
    if (auto panel = app.get_window(kTrayPanelLabel)) (void)panel->hide();
}

Status sync_tray_icon_visibility(const AppHandle& app, bool visible) {
    const bool present = tray_icon_exists(app);
    if (visible && !present) return build_tray_icon(app);
    if (!visible && present) platform::shell::remove_status_icon(std::string(kTrayIconId));
    return {};
}

void toggle_tray_panel(const AppHandle& app, const StatusIconEvent& event) {
    using platform::shell::MouseButton;
    if (event.kind != platform::shell::StatusIconEventKind::Click) return;
    if (event.button != MouseButton::Left && event.button != MouseButton::Right) return;
    if (event.state != platform::shell::ButtonState::Released) return;
    auto opened = open_tray_panel(app, event);
    if (!opened) platform::write_stderr_line("failed to toggle Lumovane tray panel: " + opened.error());
}

Status perform_tray_action(const AppHandle& app, const TrayAction& action) {
    using Kind = TrayAction::Kind;
    switch (action.kind) {
        case Kind::Show: return reopen_main_window(app);
        case Kind::OpenConnections: return open_app_url_with_query(app, "/", {});
        case Kind::OpenProxy: return open_app_url_with_query(app, "/proxy", {});
        case Kind::OpenMonitor: return open_app_url_with_query(app, "/monitor/metrics", {});
        case Kind::OpenRuntimeSettings: return open_local_settings_url(app);
        case Kind::Connection:
            return open_app_url_with_query(app, "/", {{"broker", action.broker_name}, {"client", action.client_id}});
        case Kind::Proxy: return open_app_url_with_query(app, "/proxy", {{"proxy", action.proxy_name}});
        case Kind::Quit:
            // An exit request while not shutting down is the exit sequence.
            app.exit(0);
            return {};
    }
    return platform::make_error("unknown tray action");
}

platform::HttpResponse serve_tray_protocol(const AppHandle& app, std::string_view webview_label,
                                           std::string_view uri) {
    if (webview_label != kTrayPanelLabel) return not_found_response();
    std::string path;
    if (auto url = platform::url::parse(uri)) path = url->path();
    if (path.size() > kActionPrefix.size() && path.starts_with(kActionPrefix)) {
        const std::string id = path.substr(kActionPrefix.size());
        auto action = parse_tray_action_id(id);
        if (!action) return text_response(400, "Unknown Lumovane tray action: " + id);
        hide_tray_panel(app);
        auto done = perform_tray_action(app, *action);
        if (!done) return text_response(400, done.error());
        platform::HttpResponse answer;
        answer.status = 204;
        return answer;
    }
    const Locale locale = settings_locale();
    return html_response(render_tray_page(load_tray_status(app), locale));
}

}  // namespace lumovane
