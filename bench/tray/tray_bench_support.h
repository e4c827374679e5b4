#pragma once
// What the tray benchmarks share: waiting, the panel's window through the X11
// window tool, and activations of the tray item over the session bus.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/e2e/shell/shell_process.h"
#include "tests/support/activations.h"

namespace lumovane::bench {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kPanelTitle = "Lumovane Tray";

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    do {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return done();
}

inline std::string panel_tool(const std::string& command) {
    return lumovane::testing::run_command({LUMOVANE_X11_TOOL, command, kPanelTitle}).value_or("error");
}
inline bool panel_viewable() { return panel_tool("viewable") == "1"; }

// Activates the item, as a click of its own, and waits for the shell's
// answer.
inline bool activate(GDBusConnection* bus, const std::string& item, int x, int y) {
    lumovane::testing::wait_past_double_click();
    lumovane::testing::activation_sent();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                                  "Activate", g_variant_new("(ii)", x, y), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    return reply != nullptr;
}

}  // namespace lumovane::bench
