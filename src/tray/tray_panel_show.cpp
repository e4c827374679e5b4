#include "src/tray/tray_panel_show.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "context/shell_constants.h"
#include "platform/async/main_thread.h"
#include "platform/async/runtime.h"
#include "platform/core/stderr_line.h"
#include "src/state/app_handle.h"

namespace lumovane {
namespace {

// Only a page that cannot fit the panel waits this long. It is well beyond a
// page served against a runtime that does not answer (the status fetch gives
// up after 900 ms) on a busy machine, so that a reopened panel is not shown
// with its previous page.
constexpr std::chrono::milliseconds kFitWait{4000};

// True once for the opening that still waits.
bool take_waiting(const platform::shell::AppHandle& app, std::optional<std::uint64_t> opening) {
    auto panel = app_state(app).tray_panel.lock();
    if (!panel->fit_waiting || (opening && *opening != panel->fit_waits)) return false;
    panel->fit_waiting = false;
    return true;
}

void show_and_focus(const platform::shell::Window& panel) {
    platform::Status shown = panel.show();
    if (shown) shown = panel.focus();
    if (!shown) platform::write_stderr_line("failed to toggle Lumovane tray panel: " + shown.error());
}

}  // namespace

void show_tray_panel_when_fitted(const platform::shell::AppHandle& app) {
    PLATFORM_EXPECT_MAIN_THREAD();
    std::uint64_t opening = 0;
    {
        auto panel = app_state(app).tray_panel.lock();
        opening = ++panel->fit_waits;
        panel->fit_waiting = true;
    }
    platform::async::run_after(kFitWait, [app, opening] {
        (void)app.run_on_main_thread([app, opening] {
            if (!take_waiting(app, opening)) return;
            if (auto panel = app.get_window(kTrayPanelLabel)) show_and_focus(*panel);
        });
    });
}

void show_waiting_tray_panel(const platform::shell::AppHandle& app, const platform::shell::Window& panel) {
    PLATFORM_EXPECT_MAIN_THREAD();
    if (take_waiting(app, std::nullopt)) show_and_focus(panel);
}

void drop_waiting_tray_panel(const platform::shell::AppHandle& app) {
    PLATFORM_EXPECT_MAIN_THREAD();
    app_state(app).tray_panel.lock()->fit_waiting = false;
}

}  // namespace lumovane
