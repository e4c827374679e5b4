#include "src/tray/tray_panel_show.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "context/shell_constants.h"
#include "platform/async/runtime.h"
#include "platform/core/guarded.h"
#include "platform/core/stderr_line.h"

namespace lumovane {
namespace {

// Only a page that cannot fit the panel waits this long. It is well beyond a
// page served against a runtime that does not answer (the status fetch gives
// up after 900 ms) on a busy machine, so that a reopened panel is not shown
// with its previous page.
constexpr std::chrono::milliseconds kFitWait{4000};

struct Waiting {
    std::uint64_t opening = 0;  // counts the openings
    bool waiting = false;
};

platform::Guarded<Waiting> waiting_panel;

// True once for the opening that still waits.
bool take_waiting(std::optional<std::uint64_t> opening) {
    auto held = waiting_panel.lock();
    if (!held->waiting || (opening && *opening != held->opening)) return false;
    held->waiting = false;
    return true;
}

void show_and_focus(const platform::shell::Window& panel) {
    platform::Status shown = panel.show();
    if (shown) shown = panel.focus();
    if (!shown) platform::write_stderr_line("failed to toggle Lumovane tray panel: " + shown.error());
}

}  // namespace

void show_tray_panel_when_fitted(const platform::shell::AppHandle& app) {
    std::uint64_t opening = 0;
    {
        auto held = waiting_panel.lock();
        opening = ++held->opening;
        held->waiting = true;
    }
    platform::async::run_after(kFitWait, [app, opening] {
        (void)app.run_on_main_thread([app, opening] {
            if (!take_waiting(opening)) return;
            if (auto panel = app.get_window(kTrayPanelLabel)) show_and_focus(*panel);
        });
    });
}

void show_waiting_tray_panel(const platform::shell::Window& panel) {
    if (take_waiting(std::nullopt)) show_and_focus(panel);
}

void drop_waiting_tray_panel() { waiting_panel.lock()->waiting = false; }

}  // namespace lumovane
