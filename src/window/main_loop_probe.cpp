/*
 * Measures stalls of the main loop in test builds: a short timer notes the time between its own
 * firings, and the longest gap of each span goes to a file. Elsewhere the start function is empty.
 */
#include "src/window/main_loop_probe.h"

#ifdef LUMOVANE_TEST_HOOKS
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/core/file_io.h"
#include "src/window/test_hooks.h"
#endif

namespace lumovane {

#ifdef LUMOVANE_TEST_HOOKS
namespace {

constexpr guint kTickMs = 2;
constexpr gint64 kSpanUs = 250 * 1000;

struct Probe {
    int fd = -1;
    gint64 last = 0;
    gint64 span_end = 0;
    gint64 longest = 0;
};

gboolean on_tick(gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    const gint64 now = g_get_monotonic_time();
    // A firing 30 ms after the previous one records 30000. An idle loop still shows about 2000,
    // the timer's own period.
    probe->longest = std::max(probe->longest, now - probe->last);
    probe->last = now;
    if (now >= probe->span_end) {
        const std::string line = std::to_string(now) + " " + std::to_string(probe->longest) + "\n";
        // Best effort: a failed write only loses a line of the record.
        (void)platform::file_io::write_fully(probe->fd, line);
        probe->longest = 0;
        // The next span starts from now, not from the old end, so a stall longer than a span gives
        // one line instead of a burst of them.
        probe->span_end = now + kSpanUs;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace
#endif

void start_main_loop_probe() {
#ifdef LUMOVANE_TEST_HOOKS
    const std::optional<std::string>& path = window_test_hooks().main_loop_probe_file;
    if (!path) return;
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Lives as long as the process.
    auto* probe = new Probe{fd, g_get_monotonic_time(), g_get_monotonic_time() + kSpanUs, 0};
    g_timeout_add(kTickMs, on_tick, probe);
#endif
}

}  // namespace lumovane
