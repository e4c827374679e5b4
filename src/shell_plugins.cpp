#include "src/shell_plugins.h"

#include <cmath>
#include <cstdio>

#include "platform/log/log.h"
#include "platform/shell/log.h"
#include "src/desktop_app.h"
#include "src/desktop_policy.h"
#include "src/main_window.h"
#include "src/shell_services.h"

namespace lumovane {

using platform::shell::AppHandle;
using platform::shell::ServiceInit;

namespace {

std::vector<std::string> deep_link_schemes() {
    std::vector<std::string> schemes;
    const auto& plugins = app_context().config.plugins;
    auto it = plugins.find("deep-link");
    if (it == plugins.end()) return schemes;
    const auto& desktop = it->second.find("desktop");
    if (desktop == it->second.end() || !desktop->is_object()) return schemes;
    auto list = desktop->find("schemes");
    if (list == desktop->end() || !list->is_array()) return schemes;
    for (const auto& scheme : *list)
        if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    return schemes;
}

}  // namespace

platform::Result<ServiceInit> DeepLinkService::init(const AppHandle& app) {
    links_ = std::make_shared<platform::services::DeepLinks>(deep_link_schemes());
    // The launch URL becomes the current deep link; nobody listens yet.
    links_->take_arguments(app.args());
    return ServiceInit::proceed();
}

platform::Result<ServiceInit> SingleInstanceService::init(const AppHandle& app) {
    auto* deep_links = app.service<DeepLinkService>();
    std::shared_ptr<platform::services::DeepLinks> links =
        deep_links ? deep_links->links() : std::make_shared<platform::services::DeepLinks>(std::vector<std::string>{});
    auto handler = make_second_launch_handler(links, [app] { return reopen_main_window(app); });
    auto claim = platform::services::claim_single_instance(single_instance_names(), app.args(), std::move(handler));
    if (claim.role == platform::services::InstanceRole::SecondLaunch) return ServiceInit::exit_process(0);
    guard_ = std::move(claim.guard);
    return ServiceInit::proceed();
}

void SingleInstanceService::before_restart(const AppHandle&) {
    if (guard_) guard_->release();
}

platform::Result<ServiceInit> WindowStateService::init(const AppHandle&) {
    auto store = build_window_state_plugin();
    if (store.ok()) {
        store_.emplace(std::move(store).value());
    } else {
        std::fprintf(stderr, "window state is not kept: %s\n", store.error().c_str());
    }
    return ServiceInit::proceed();
}

void WindowStateService::on_window_created(const platform::shell::Window& window) {
    if (!store_ || !store_->tracks(window.label())) return;
    auto saved = store_->load(window.label());
    if (!saved || saved->width <= 0 || saved->height <= 0) return;
    (void)window.set_size({saved->width, saved->height});
    (void)window.set_position({saved->x, saved->y});
}

platform::Status WindowStateService::save_all(const AppHandle& app) const {
    if (!store_) return platform::make_error("window state file location is unknown");
    for (const auto& window : app.windows()) {
        if (!store_->tracks(window.label())) continue;
        auto position = TRY(window.outer_position());
        auto size = TRY(window.inner_size());
        auto scale = TRY(window.scale_factor());
        if (!std::isfinite(scale) || scale <= 0) scale = 1;
        platform::services::WindowGeometry geometry{position.x, position.y,
                                                    static_cast<int>(std::lround(size.width / scale)),
                                                    static_cast<int>(std::lround(size.height / scale))};
        TRY_STATUS(store_->save(window.label(), geometry));
    }
    return {};
}

platform::Result<ServiceInit> AutostartService::init(const AppHandle&) {
    auto autostart = build_autostart_plugin();
    if (autostart.ok()) autostart_.emplace(std::move(autostart).value());
    return ServiceInit::proceed();
}

platform::Result<ServiceInit> LoggingService::init(const AppHandle&) {
    init_shell_logging();
    platform::shell::set_log_hook([](platform::shell::LogLevel level, std::string_view domain, std::string_view message) {
        platform::log::Level mapped = platform::log::Level::Debug;
        switch (level) {
            case platform::shell::LogLevel::Error: mapped = platform::log::Level::Error; break;
            case platform::shell::LogLevel::Warn: mapped = platform::log::Level::Warn; break;
            case platform::shell::LogLevel::Info: mapped = platform::log::Level::Info; break;
            case platform::shell::LogLevel::Debug: mapped = platform::log::Level::Debug; break;
        }
        std::string text(domain);
        text += ": ";
        text.append(message);
        platform::log::write(mapped, "platform_shell", text);
    });
    return ServiceInit::proceed();
}

}  // namespace lumovane
