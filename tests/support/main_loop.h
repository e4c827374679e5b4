#pragma once
// Drives the default GLib main context from a test until a condition holds.

#include <glib.h>

#include <chrono>
#include <functional>

namespace test_support {

// Iterates the main loop until `done` holds; false on time-out. A short
// timer keeps the iteration waking up to look at `done`. The default bound
// is far above what a web view's first load takes on a loaded machine.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::seconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
}

}  // namespace test_support
