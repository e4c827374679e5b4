// The main loop's longest stall while the tray waits on the runtime, read
// from the shell's own probe (test builds: LUMOVANE_TEST_MAIN_LOOP_PROBE, a
// timer every 2 ms whose longest gap is written every 250 ms), with the
// stand-in status notifier watcher and the fixture runtime under Xvfb:
//   - the panel opening against a runtime that accepts the status request
//     and never answers it: the longest stall from the click until the
//     page's own first refresh has gone out, over three openings of the
//     existing panel (target <= 50 ms); the first opening, which builds the
//     panel's web view, is shown beside it;
//   - a tray action (Open Monitor) followed while the runtime still starts:
//     the longest stall from the key until the runtime is ready (target
//     <= 50 ms), with the loading page as shipped and with its spinner still,
//     whose painting under software rendering stalls the loop by itself.
// Each is measured twice: with the engine's compositing as the shell picks
// it, and with WEBKIT_DISABLE_COMPOSITING_MODE=1, which under software GL
// leaves what is the tray's own.
// Run by bench/tray/run-tray-panel.sh inside its own session.

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/tray/tray_bench_support.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/e2e/tray/watcher_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumovane::bench::activate;
using lumovane::bench::Clock;
using lumovane::bench::panel_tool;
using lumovane::bench::panel_viewable;
using lumovane::bench::wait_until;
using lumovane::testing::read_file;
using lumovane::testing::run_command;
using lumovane::testing::write_file;

constexpr double kStallTargetMs = 50;
constexpr int kClickX = 900, kClickY = 40;

long long monotonic_us(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

struct Stall {
    double at_s;  // after `from`
    double ms;
};

// The probe's spans that end from `from` until a span after `to`
// (steady_clock is the probe's CLOCK_MONOTONIC): each span's longest gap.
std::vector<Stall> stalls(const fs::path& probe, Clock::time_point from, Clock::time_point to) {
    const long long begin = monotonic_us(from), end = monotonic_us(to) + 250000;
    std::vector<Stall> out;
    std::istringstream lines(read_file(probe));
    long long at = 0, gap = 0;
    while (lines >> at >> gap)
        if (at >= begin && at <= end) out.push_back({static_cast<double>(at - begin) / 1e6, static_cast<double>(gap) / 1000});
    return out;
}

double longest_stall_ms(const fs::path& probe, Clock::time_point from, Clock::time_point to) {
    double longest = 0;
    for (const Stall& stall : stalls(probe, from, to)) longest = std::max(longest, stall.ms);
    return longest;
}

// Where the stalls over the target were, for a figure that is over it.
void print_stalls_over_target(const fs::path& probe, Clock::time_point from, Clock::time_point to) {
    std::printf("    over the target:");
    for (const Stall& stall : stalls(probe, from, to))
        if (stall.ms > kStallTargetMs) std::printf(" %.0f ms at %.2f s", stall.ms, stall.at_s);
    std::printf("\n");
}

int lines_in(const fs::path& path) {
    const std::string text = read_file(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

bool has_phase(const lumovane::testing::ShellProcess& shell, const std::string& phase) {
    const auto phases = shell.phases();
    return std::find(phases.begin(), phases.end(), phase) != phases.end();
}

void report(const char* what, double ms) {
    std::printf("%s: %.1f ms (target <= %.0f ms) %s\n", what, ms, kStallTargetMs,
                ms >= 0 && ms <= kStallTargetMs ? "ok" : "OVER");
}

// Sends an activation without waiting for the shell's answer.
void activate_without_waiting(GDBusConnection* bus, const std::string& item) {
    lumovane::testing::wait_past_double_click();
    lumovane::testing::activation_sent();
    g_dbus_connection_call(bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", kClickX, kClickY), nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
                           nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// The web views' compositing: as the shell picks it, or off by the engine's
// own environment switch.
enum class Compositing { AsPicked, Off };

const char* label(Compositing compositing) {
    return compositing == Compositing::Off ? " [WEBKIT_DISABLE_COMPOSITING_MODE=1]" : "";
}

struct Session {
    Session(const std::string& name, const std::string& fixture_mode, Compositing compositing)
        : shell(name), probe(shell.root() / "main-loop.txt"), tray_log(shell.root() / "tray-requests.txt") {
        if (compositing == Compositing::Off) shell.set_env("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
        write_file(shell.settings_file(), read_file(LUMOVANE_TESTDATA_DIR "/tray/settings_tray_on.json"));
        shell.set_env("LUMOVANE_FIXTURE_MODE", fixture_mode);
        shell.set_env("LUMOVANE_FIXTURE_TRAY_LOG", tray_log.string());
        shell.set_env("LUMOVANE_TEST_MAIN_LOOP_PROBE", probe.string());
    }
    lumovane::testing::ShellProcess shell;
    fs::path probe;
    fs::path tray_log;
};

// One opening against the silent runtime: the longest stall from the click
// until the page's first refresh went out (the click fetched once before).
double hung_opening_ms(Session& s, GDBusConnection* bus, const std::string& item) {
    const int before = lines_in(s.tray_log);
    const auto from = Clock::now();
    activate_without_waiting(bus, item);
    const bool shown = wait_until(panel_viewable, 10s) && wait_until([&] { return lines_in(s.tray_log) >= before + 2; }, 10s);
    const double stall = longest_stall_ms(s.probe, from, Clock::now());
    activate(bus, item, kClickX, kClickY);
    wait_until([] { return !panel_viewable(); }, 10s);
    std::this_thread::sleep_for(1s);
    return shown ? stall : -1;
}

bool panel_against_silent_runtime(GDBusConnection* bus, Compositing compositing) {
    Session s(compositing == Compositing::Off ? "bench-tray-hung-status-flat" : "bench-tray-hung-status", "tray-hang",
              compositing);
    lumovane::testing::WatcherProcess watcher(s.shell.root() / "items.txt", lumovane::testing::WatcherHost::Present);
    if (s.shell.start() <= 0 || !s.shell.wait_for_phase("runtime_page_finished", 60s)) {
        std::fprintf(stderr, "the shell did not start:\n%s\n", s.shell.err().c_str());
        return false;
    }
    const std::string item = watcher.item(10s);
    if (item.empty()) return false;
    std::this_thread::sleep_for(3s);
    const double first = hung_opening_ms(s, bus, item);
    std::vector<double> later;
    for (int opening = 0; opening < 3; ++opening) later.push_back(hung_opening_ms(s, bus, item));
    std::printf(
        "panel against a runtime that never answers its status%s: longest stall by opening, first %.1f ms "
        "(builds the panel's web view), then",
        label(compositing), first);
    for (double ms : later) std::printf(" %.1f", ms);
    std::printf(" ms\n");
    const bool all = std::none_of(later.begin(), later.end(), [](double ms) { return ms < 0; });
    report("  longest stall, later openings", all ? *std::max_element(later.begin(), later.end()) : -1);
    ::kill(s.shell.pid(), SIGTERM);
    s.shell.wait_exit(20s);
    return true;
}

// Processor time so far of `root` and every process below it (the web
// processes are the shell's children), in seconds.
double tree_cpu_seconds(pid_t root) {
    struct Proc {
        pid_t parent;
        long long ticks;
    };
    std::map<pid_t, Proc> procs;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state, parent, nine more fields, then utime and stime.
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long long parent = 0, skip = 0, utime = 0, stime = 0;
        fields >> state >> parent;
        for (int i = 0; i < 9; ++i) fields >> skip;
        fields >> utime >> stime;
        procs[static_cast<pid_t>(std::stol(name))] = {static_cast<pid_t>(parent), utime + stime};
    }
    long long ticks = 0;
    for (const auto& [pid, proc] : procs) {
        for (pid_t up = pid; up > 1;) {
            if (up == root) {
                ticks += proc.ticks;
                break;
            }
            auto found = procs.find(up);
            if (found == procs.end()) break;
            up = found->second.parent;
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// `spinner`: the loading page as shipped, or with its spinner still (the
// session's animations off), which leaves the tray's own share.
enum class Spinner { Turning, Still };

bool action_during_slow_start(GDBusConnection* bus, Spinner spinner, Compositing compositing) {
    std::string name = spinner == Spinner::Turning ? "bench-tray-slow-start" : "bench-tray-slow-start-still";
    if (compositing == Compositing::Off) name += "-flat";
    Session s(name, "delay=15000", compositing);
    const fs::path pages = s.shell.root() / "pages.txt";
    s.shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", pages.string());
    if (spinner == Spinner::Still)
        write_file(s.shell.root() / "config" / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-enable-animations=false\n");
    lumovane::testing::WatcherProcess watcher(s.shell.root() / "items.txt", lumovane::testing::WatcherHost::Present);
    if (s.shell.start() <= 0) return false;
    const std::string item = watcher.item(20s);
    if (item.empty() || !s.shell.wait_for_phase("bootstrap_page_finished", 20s)) {
        std::fprintf(stderr, "no tray item or loading page:\n%s\n", s.shell.err().c_str());
        return false;
    }
    std::this_thread::sleep_for(2s);
    // What the machine itself costs the idle loop meanwhile.
    const auto idle_from = Clock::now();
    const double cpu_from = tree_cpu_seconds(s.shell.pid());
    std::this_thread::sleep_for(3s);
    const double idle = longest_stall_ms(s.probe, idle_from, Clock::now());
    const double idle_cpu =
        (tree_cpu_seconds(s.shell.pid()) - cpu_from) / std::chrono::duration<double>(Clock::now() - idle_from).count();
    // End reaches the unavailable card's last link, Open Monitor; a key that
    // missed the panel is sent again.
    Clock::time_point from;
    bool hidden = false;
    for (int attempt = 0; attempt < 3 && !hidden; ++attempt) {
        if (!panel_viewable() && (!activate(bus, item, kClickX, kClickY) || !wait_until(panel_viewable, 10s))) break;
        if (!wait_until([] { return panel_tool("focused") == "1"; }, 5s)) continue;
        std::this_thread::sleep_for(500ms);
        from = Clock::now();
        run_command({"xdotool", "key", "--delay", "80", "End", "Return"});
        hidden = wait_until([] { return !panel_viewable(); }, 5s);
    }
    const bool ready = hidden && wait_until([&] { return has_phase(s.shell, "runtime_http_ready"); }, 60s);
    const auto to = Clock::now();
    const bool opened = ready && wait_until([&] { return read_file(pages).find("/monitor/metrics") != std::string::npos; }, 20s);
    const double stall = longest_stall_ms(s.probe, from, to);
    if (spinner == Spinner::Turning)
        std::printf("tray action waiting for a starting runtime%s: %.1f s from the key to readiness\n",
                    label(compositing), std::chrono::duration<double>(to - from).count());
    report(spinner == Spinner::Turning ? "  longest stall while the action waits, loading page as shipped"
                                       : "  the same with the loading page's spinner still (the tray's own share)",
           hidden ? stall : -1);
    if (hidden && stall > kStallTargetMs) print_stalls_over_target(s.probe, from, to);
    if (!opened)
        std::printf("    the action's page did not load: the main window is not on /monitor/metrics; the runtime served:\n%s\n",
                    read_file(pages).c_str());
    std::printf("    for comparison, the longest stall of the idle loop on the loading page over 3 s: %.1f ms\n", idle);
    std::printf("    processor time of the shell and its web processes meanwhile: %.0f %% of one core\n", idle_cpu * 100);
    ::kill(s.shell.pid(), SIGTERM);
    s.shell.wait_exit(20s);
    return opened;
}

}  // namespace

int main() {
    // The watcher is forked: nothing written may wait in a buffer meanwhile.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    bool all = true;
    for (const Compositing compositing : {Compositing::AsPicked, Compositing::Off}) {
        all = panel_against_silent_runtime(bus, compositing) && all;
        all = action_during_slow_start(bus, Spinner::Turning, compositing) && all;
        all = action_during_slow_start(bus, Spinner::Still, compositing) && all;
    }
    g_object_unref(bus);
    return all ? 0 : 1;
}
