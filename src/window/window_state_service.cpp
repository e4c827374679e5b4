#include "src/window/window_state_service.h"

#include <cmath>
#include <cstdio>

#include "context/app_identity.h"
#include "context/shell_constants.h"
#include "platform/core/dirs.h"
#include "platform/core/stderr_line.h"

namespace lumovane {

using platform::shell::AppHandle;
using platform::shell::ServiceInit;

bool is_main_window_label(std::string_view label) { return label == kMainWindowLabel; }

platform::Result<platform::services::WindowStateStore> build_window_state_plugin() {
    auto dir = TRY(platform::dirs::app_config_dir(kAppIdentifier));
    return platform::services::WindowStateStore(dir / std::string(kWindowStateFileName),
                                                is_main_window_label);
}

platform::Result<ServiceInit> WindowStateService::init(const AppHandle&) {
    auto store = build_window_state_plugin();
    if (store.ok()) {
        store_.emplace(std::move(store).value());
        store_->keep_private();
    } else {
        platform::write_stderr_line("window state is not kept: " + store.error());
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

platform::Status save_main_window_state(const AppHandle& app) {
    auto* service = app.service<WindowStateService>();
    if (service == nullptr) return platform::make_error("window state service is not available");
    return service->save_all(app);
}

}  // namespace lumovane
