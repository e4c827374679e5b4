#include "src/tray/tray_icon.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "context/shell_constants.h"
#include "platform/async/main_thread.h"
#include "platform/async/round_trip.h"
#include "platform/async/runtime.h"
#include "platform/core/dirs.h"
#include "platform/core/stderr_line.h"
#include "platform/log/log.h"
#include "platform/url/url.h"
#include "src/settings/runtime_config.h"
#include "src/shell_pages/page_response.h"
#include "src/shortcut/shortcut_state.h"
#include "src/state/app_handle.h"
#include "src/state/shell_ports.h"
#include "src/state/window_init_script.h"
#include "src/tray/tray_fetch.h"
#include "src/tray/tray_icon_image.h"
#include "src/tray/tray_page.h"
#include "src/tray/tray_panel_show.h"
#include "src/tray/tray_placement.h"
#include "src/window/main_window.h"

namespace lumovane {

// What an opening needs of one status: the page served from it, the height
// estimated from it for the tallest panel, and the locale of the settings
// read with it. Made off the main thread, where the status is also fetched,
// decoded and dropped.
struct TrayPanelStatus {
    std::string page;
    int height = kTrayPanelMaxHeight;
    Locale locale = Locale::En;
    std::chrono::steady_clock::time_point fetched;
};

namespace {

using platform::Status;
using platform::shell::AppHandle;
using platform::shell::Monitor;
using platform::shell::SchemeReply;
using platform::shell::StatusIconEvent;

constexpr std::string_view kActionPrefix = "/action/";
constexpr std::string_view kTrayTooltip = "Lumovane";
// How long the status an opening fetched stays good for the page that the
// opening loads.
constexpr std::chrono::seconds kPageStatusLimit{5};
// How long an icon that stopped being shown may take to be shown again (an
// item that falls back to an XEmbed icon in a tray that embeds it) before
// the shell counts it as gone.
constexpr std::chrono::seconds kTrayIconLostGrace{1};


// Read together, off the main thread: both may take a while.
TrayPanelStatus fetch_panel_status(const AppHandle& app) {
    auto settings = load_desktop_runtime_config();
    const Locale locale = settings ? settings->locale : Locale::En;
    const TrayStatus status = load_tray_status(app_state(app), settings);
    return TrayPanelStatus{render_tray_page(status, locale), estimate_tray_panel_height(status, kTrayPanelMaxHeight),
                       locale, std::chrono::steady_clock::now()};
}

// The monitor at a point, else the primary one, else none.
std::optional<Monitor> monitor_for(const AppHandle& app, platform::shell::PhysicalPosition point) {
    if (auto at = app.monitor_from_point(point); at && *at) return *at;
    if (auto primary = app.primary_monitor(); primary && *primary) return *primary;
    return std::nullopt;
}

// A page dialog of the main window holds the main window's web process
// until it is answered, and every page in it: a panel opened meanwhile gets
// a process of its own, or it could neither show its page nor quit.
bool main_page_waits_on_dialog(const AppHandle& app) {
    auto main = app.get_window(kMainWindowLabel);
    if (!main) return false;
    auto waits = main->has_page_dialogs();
    return waits && *waits;
}

// With the status fetched for this opening.
Status open_tray_panel(const AppHandle& app, const StatusIconEvent& event, const TrayPanelStatus& fetched) {
    PLATFORM_EXPECT_MAIN_THREAD();
    auto panel = app.get_window(kTrayPanelLabel);
    const bool own_process = main_page_waits_on_dialog(app);
    if (panel && own_process && app_state(app).tray_panel.lock()->in_main_process) {
        TRY_STATUS(panel->destroy());
        panel.reset();
    }
    double main_scale = 1.0;
    if (auto main = app.get_window(kMainWindowLabel)) {
        if (auto scale = main->scale_factor()) main_scale = *scale;
    }
    const PhysicalRect near = icon_rect_in_physical(event.rect, main_scale);
    const platform::shell::PhysicalPosition centre{round_half_away(near.x + near.width * 0.5),
                                                   round_half_away(near.y + near.height * 0.5)};
    const std::optional<Monitor> monitor = monitor_for(app, centre);
    // The estimate for a lower maximum is the one for the tallest panel cut
    // to it (every maximum lies between the panel's least and most height).
    const int height = std::min(fetched.height, tray_panel_max_height(monitor));
    const PhysicalRect icon = icon_rect_in_physical(event.rect, monitor ? monitor->scale_factor : 1.0);
    const TrayPanelPlacement placement = place_tray_panel(icon, height, monitor);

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
    options.title = std::string(tray_window_title(fetched.locale));
    options.inner_size = {kTrayPanelWidth, height};
    options.resizable = false;
    options.minimizable = false;
    options.maximizable = false;
    options.closable = false;
    options.visible = false;
    options.decorations = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    // In the main window's web process (unless a page dialog holds it), so
    // the panel starts no process of its own; without compositing, which
    // under software GL would more than double what the panel adds (about
    // 90 MB instead of 40) and keep a compositor busy.
    if (!own_process) options.related_to = std::string(kMainWindowLabel);
    options.compositing = platform::shell::Compositing::Off;
    auto created = TRY(app.create_window(std::move(options)));
    app_state(app).tray_panel.lock()->in_main_process = !own_process;
    TRY_STATUS(created.set_position(placement.position));
    show_tray_panel_when_fitted(app);
    return {};
}

// The fetch is done: open, unless a later click took this opening back or
// the exit sequence, which hides the panel, began meanwhile.
void finish_opening(const AppHandle& app, const StatusIconEvent& event, std::uint64_t generation,
                    const std::shared_ptr<const TrayPanelStatus>& fetched) {
    PLATFORM_EXPECT_MAIN_THREAD();
    {
        auto opening = app_state(app).tray_panel.lock();
        if (!opening->fetching || opening->generation != generation) return;
        opening->fetching = false;
        if (shell_ports(app).is_shutting_down()) return;
        opening->for_page = fetched;
    }
    auto opened = open_tray_panel(app, event, *fetched);
    if (!opened) {
        app_state(app).tray_panel.lock()->for_page.reset();
        platform::write_stderr_line("failed to toggle Lumovane tray panel: " + opened.error());
    }
}

Status toggle(const AppHandle& app, const StatusIconEvent& event) {
    if (auto panel = app.get_window(kTrayPanelLabel)) {
        if (TRY(panel->is_visible())) return panel->hide();
    }
    std::uint64_t generation = 0;
    {
        auto opening = app_state(app).tray_panel.lock();
        // A second click before the panel came takes the opening back, as
        // it would hide a shown panel.
        if (opening->fetching) {
            opening->fetching = false;
            ++opening->generation;
            return {};
        }
        opening->fetching = true;
        generation = ++opening->generation;
    }
    const bool started = platform::async::run_blocking_then_on_main(
        [app] { return std::make_shared<const TrayPanelStatus>(fetch_panel_status(app)); },
        [app, event, generation](const std::shared_ptr<const TrayPanelStatus>& fetched) {
            finish_opening(app, event, generation, fetched);
        },
        // Given up: the next click opens anew.
        [app, generation] {
            auto opening = app_state(app).tray_panel.lock();
            if (opening->generation == generation) opening->fetching = false;
        });
    if (!started) return platform::make_error("the status fetch could not be started");
    return {};
}

void answer_tray_page(const SchemeReply& reply, const TrayPanelStatus& fetched) {
    reply.send(html_response(fetched.page));
}

void serve_tray_page(const AppHandle& app, std::string_view path, SchemeReply reply) {
    std::shared_ptr<const TrayPanelStatus> handed;
    if (path == "/") {
        auto opening = app_state(app).tray_panel.lock();
        handed = std::move(opening->for_page);
        opening->for_page.reset();
    }
    if (handed && std::chrono::steady_clock::now() - handed->fetched <= kPageStatusLimit) {
        answer_tray_page(reply, *handed);
        return;
    }
    // Not loaded by an opening (a reload, another path): fetched now, off
    // the main thread. A job that cannot start drops the reply, which
    // answers 500.
    (void)platform::async::Runtime::shared().post_blocking(
        [app, reply] { answer_tray_page(reply, fetch_panel_status(app)); });
}

void run_tray_action(const AppHandle& app, const TrayAction& action) {
    // Quit only starts the exit sequence, which goes on on its own thread.
    if (action.kind == TrayAction::Kind::Quit) {
        (void)perform_tray_action(app, action);
        return;
    }
    const bool posted = platform::async::Runtime::shared().post_blocking([app, action] {
        auto done = perform_tray_action(app, action);
        if (!done) platform::write_stderr_line("failed to run Lumovane tray action: " + done.error());
    });
    if (!posted) platform::write_stderr_line("failed to run Lumovane tray action: the shell is shutting down");
}

// The desktop stopped showing the icon. A hidden main window with no tray
// left could come back only through the global shortcut; without one the
// window is shown, so the shell is not left running with nothing on screen.
void on_tray_icon_lost(const AppHandle& app) {
    platform::async::run_after(kTrayIconLostGrace, [app] {
        (void)platform::async::MainThread::post([app] {
            if (shell_ports(app).is_shutting_down() || !tray_icon_exists(app) || tray_icon_shown(app) ||
                global_shortcut_registered(app))
                return;
            auto main = app.get_window(kMainWindowLabel);
            if (!main) return;
            auto visible = main->is_visible();
            if (!visible || *visible) return;
            auto shown = show_main_window(*main);
            if (!shown)
                platform::write_stderr_line("failed to show main window after the tray icon went: " + shown.error());
        });
    });
}

}  // namespace

bool tray_icon_exists(const AppHandle&) {
    PLATFORM_EXPECT_MAIN_THREAD();
    return platform::shell::status_icon_exists(std::string(kTrayIconId));
}

bool tray_icon_shown(const AppHandle&) {
    PLATFORM_EXPECT_MAIN_THREAD();
    return platform::shell::status_icon_shown(std::string(kTrayIconId));
}

Status build_tray_icon(const AppHandle& app) {
    PLATFORM_EXPECT_MAIN_THREAD();
#ifdef LUMOVANE_TEST_HOOKS
    // Lets the start-up tests reach a setup failure after the runtime start.
    if (std::getenv("LUMOVANE_TEST_FAIL_TRAY_ICON")) return platform::make_error("the tray icon failed (test hook)");
#endif
    platform::shell::StatusIconOptions options;
    options.id = std::string(kTrayIconId);
    options.title = "Lumovane";
    for (const auto png : tray_icon_pngs()) {
        auto image = platform::shell::decode_png_icon(png.data(), png.size());
        if (!image) return platform::make_error("embedded Lumovane tray template PNG must decode");
        options.images.push_back(std::move(image).value());
    }
    // Offered only when the build placed it beside the executable: a host
    // asked for a name it cannot find may show a broken image.
    if (auto resources = platform::dirs::resource_dir()) {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(*resources / kTrayTemplateIconFile, ignored))
            options.template_icon = {std::string(kTrayTemplateIconName), (*resources / kTrayIconThemeDir).string()};
    }
    options.tooltip = std::string(kTrayTooltip);
    options.on_event = [app](const StatusIconEvent& event) { toggle_tray_panel(app, event); };
    // Logged when the desktop really shows the icon, which may be long after
    // this (a tray that starts after the shell) or never.
    options.on_presence = [app](const platform::shell::StatusIconPresence& presence) {
        if (!presence.shown) {
            platform::log::info(kLogDesktopLifecycle, "tray icon no longer shown by the desktop");
            on_tray_icon_lost(app);
        } else {
            const bool item = presence.backend == platform::shell::StatusIconBackend::StatusNotifierItem;
            platform::log::info(kLogDesktopLifecycle, item ? "tray icon shown as a StatusNotifierItem"
                                                           : "tray icon shown as an XEmbed status icon");
        }
    };
    options.on_warning = [](const std::string& warning) { platform::log::warn(kLogDesktopLifecycle, warning); };
    return platform::shell::build_status_icon(std::move(options));
}

void hide_tray_panel(const AppHandle& app) {
    PLATFORM_EXPECT_MAIN_THREAD();
    drop_waiting_tray_panel(app);
    if (auto panel = app.get_window(kTrayPanelLabel)) (void)panel->hide();
}

void on_tray_panel_shown(const AppHandle&, bool shown) {
    PLATFORM_EXPECT_MAIN_THREAD();
    platform::shell::set_status_icon_tooltip(std::string(kTrayIconId), shown ? "" : std::string(kTrayTooltip));
}

Status sync_tray_icon_visibility(const AppHandle& app, bool visible) {
    PLATFORM_EXPECT_MAIN_THREAD();
    const bool present = tray_icon_exists(app);
    if (visible && !present) return build_tray_icon(app);
    if (!visible && present) platform::shell::remove_status_icon(std::string(kTrayIconId));
    return {};
}

void toggle_tray_panel(const AppHandle& app, const StatusIconEvent& event) {
    PLATFORM_EXPECT_MAIN_THREAD();
    using platform::shell::MouseButton;
    if (event.kind != platform::shell::StatusIconEventKind::Click) return;
    if (event.button != MouseButton::Left && event.button != MouseButton::Right) return;
    if (event.state != platform::shell::ButtonState::Released) return;
    auto toggled = toggle(app, event);
    if (!toggled) platform::write_stderr_line("failed to toggle Lumovane tray panel: " + toggled.error());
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

void serve_tray_protocol(const AppHandle& app, std::string_view webview_label, std::string_view uri,
                         SchemeReply reply) {
    PLATFORM_EXPECT_MAIN_THREAD();
    if (webview_label != kTrayPanelLabel) return reply.send(not_found_response());
    std::string path;
    if (auto url = platform::url::parse(uri)) path = url->path();
    if (path.size() > kActionPrefix.size() && path.starts_with(kActionPrefix)) {
        const std::string id = path.substr(kActionPrefix.size());
        auto action = parse_tray_action_id(id);
        if (!action) return reply.send(text_response(400, "Unknown Lumovane tray action: " + id));
        hide_tray_panel(app);
        platform::HttpResponse answer;
        answer.status = 204;
        reply.send(std::move(answer));
        run_tray_action(app, *action);
        return;
    }
    serve_tray_page(app, path, std::move(reply));
}

}  // namespace lumovane
