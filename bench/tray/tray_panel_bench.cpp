// The tray panel of the real shell under Xvfb, with the stand-in status
// notifier watcher and the fixture runtime:
//   - memory: the proportional set size that opening the panel adds to the
//     shell and its web engine processes (target <= 40 MB), by process, with
//     the runtime's page live (it has painted more than once);
//   - click to painted for twenty later openings: from the activation call
//     to the first screen frame of the panel that shows the new page's final
//     content (target <= 150 ms for 18 of 20), and the median; the status
//     changes between the openings, so the old page's frame does not count;
//   - a hidden panel, for a minute: requests to the runtime (target 0) and
//     the wake-ups a second of the shell and its web engine processes
//     (target <= 1), by 5 s window: the mean, the median window, which
//     leaves out the engine's one-off garbage collections after the panel
//     hid, and the busiest window; then the threads that woke, by process
//     and thread name, so that a figure over the target says what woke.
// Run by bench/tray/run-tray-panel.sh inside its own session.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/stats.h"
#include "bench/tray/tray_bench_support.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/e2e/tray/watcher_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumovane::bench::activate;
using lumovane::bench::Clock;
using lumovane::bench::kPanelTitle;
using lumovane::bench::mean;
using lumovane::bench::median;
using lumovane::bench::panel_viewable;
using lumovane::bench::wait_until;
using lumovane::testing::read_file;
using lumovane::testing::run_command;
using lumovane::testing::write_file;

constexpr double kPanelPssTargetMb = 40;
constexpr double kPaintedTargetMs = 150;
constexpr double kHiddenWakeupsTarget = 1;
constexpr int kLaterOpenings = 20;
// Openings that may take longer than the target.
constexpr int kSlowOpeningsAllowed = 2;

// Two connections and a proxy without online times, so that the panel's
// picture stands still; `tag` tells the two statuses apart.
std::string tray_status(const std::string& tag) {
    return R"({"runtime":{"mode":"local","status":"running","fd_warning":null},)"
           R"("connections":{"summary":{"connected":2,"reconnecting":0,"disconnected":0,"unknown":0,"disabled":0},)"
           R"("items":[{"broker_name":"broker )" + tag + R"(","client_id":"client-1","enabled":true,)"
           R"("status":"connected","mqtt_version":"5","keep_alive":60,"clean_start":true,)"
           R"("session_expiry_interval":0,"online_seconds":null},)"
           R"({"broker_name":"broker )" + tag + R"(","client_id":"client-2","enabled":true,)"
           R"("status":"connected","mqtt_version":"5","keep_alive":60,"clean_start":true,)"
           R"("session_expiry_interval":0,"online_seconds":null}],"overflow_count":0},)"
           R"("proxies":{"summary":{"running":1,"stopped":0,"error":0,"unknown":0},)"
           R"("items":[{"proxy_name":"proxy )" + tag + R"(","listen_address":"127.0.0.1:1884",)"
           R"("upstream_address":"127.0.0.1:1883","enabled":true,"running":true,"status":"running",)"
           R"("client_count":2}],"overflow_count":0}})";
}

// The runtime's own page is a scripted application that repaints as its
// status changes. The fixture's page stands for it: it changes its text a few
// times after loading and then stands still, so that the hidden minute is not
// disturbed. A page that painted only once leaves the main window with one
// set of frame buffers; it allocates a second set (about 16 MB at 1440 x 960)
// when it next paints, and opening the panel makes it paint, so the panel
// would be charged what any live page has long since paid.
constexpr const char* kLiveRuntimePage =
    "let updates = 0;"
    "const timer = setInterval(() => {"
    "  document.querySelector('p').textContent = 'Status update ' + ++updates + '.';"
    "  if (updates === 3) clearInterval(timer);"
    "}, 700);";

using Proc = lumovane::testing::ChildProcess;

// The shell and its web engine processes (the runtime is left out).
std::vector<Proc> shell_tree(pid_t shell) {
    std::vector<Proc> out{{shell, "shell"}};
    for (auto& process : lumovane::testing::child_processes(shell, "WebKit")) out.push_back(std::move(process));
    return out;
}

double pss_mb(const Proc& p) {
    double kb = 0;
    std::istringstream lines(read_file("/proc/" + std::to_string(p.pid) + "/smaps_rollup"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Pss:", 0) == 0) kb += std::stod(line.substr(4));
    return kb / 1024;
}

double sum_mb(const std::map<pid_t, double>& by_process) {
    double mb = 0;
    for (const auto& [pid, value] : by_process) mb += value;
    return mb;
}

std::map<pid_t, double> pss_by_process(const std::vector<Proc>& procs) {
    std::map<pid_t, double> out;
    for (const auto& p : procs) out[p.pid] = pss_mb(p);
    return out;
}

// A thread's context switches so far (each is the thread going to sleep
// after it was woken) and its name, the process's beside the thread's.
struct ThreadSwitches {
    long long count = 0;
    std::string name;
};

// By thread (its /proc task path).
std::map<std::string, ThreadSwitches> switches(const std::vector<Proc>& procs) {
    std::map<std::string, ThreadSwitches> total;
    for (const auto& p : procs) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p.pid) + "/task", ec)) {
            std::istringstream lines(read_file(task.path() / "status"));
            ThreadSwitches& thread = total[task.path().string()];
            std::string comm = read_file(task.path() / "comm");
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            thread.name = p.name + " " + std::to_string(p.pid) + " / " + comm;
            for (std::string line; std::getline(lines, line);)
                if (line.find("ctxt_switches:") != std::string::npos)
                    thread.count += std::stoll(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// The web processes that are not in `known`: those the panel brought.
std::vector<Proc> started_since(pid_t shell, const std::vector<Proc>& known) {
    std::vector<Proc> out;
    for (const auto& p : lumovane::testing::web_content_processes(shell))
        if (std::none_of(known.begin(), known.end(), [&](const Proc& k) { return k.pid == p.pid; })) out.push_back(p);
    return out;
}

// Wake-ups a second of the shell and its web engine processes, in
// consecutive windows of `window` over `span`, and over the whole span by
// thread name. Threads that started meanwhile count whole; threads that
// ended are lost.
struct Wakeups {
    std::vector<double> rates;
    std::map<std::string, long long> by_thread;
    std::vector<std::map<std::string, long long>> by_thread_in_window;
};

Wakeups wakeup_windows(pid_t shell, std::chrono::seconds window, std::chrono::seconds span) {
    Wakeups out;
    for (auto elapsed = 0s; elapsed < span; elapsed += window) {
        const auto before = switches(shell_tree(shell));
        std::this_thread::sleep_for(window);
        long long woken = 0;
        auto& in_window = out.by_thread_in_window.emplace_back();
        for (const auto& [task, thread] : switches(shell_tree(shell))) {
            auto earlier = before.find(task);
            const long long delta = thread.count - (earlier == before.end() ? 0 : earlier->second.count);
            woken += delta;
            if (delta <= 0) continue;
            out.by_thread[thread.name] += delta;
            in_window[thread.name] += delta;
        }
        out.rates.push_back(static_cast<double>(woken) / static_cast<double>(window.count()));
    }
    return out;
}

// The threads that woke most, with their rate a second over `span`.
void print_busiest_threads(const std::map<std::string, long long>& by_thread, std::chrono::seconds span,
                           std::size_t most) {
    std::vector<std::pair<long long, std::string>> threads;
    for (const auto& [name, count] : by_thread) threads.emplace_back(count, name);
    std::sort(threads.rbegin(), threads.rend());
    if (threads.size() > most) threads.resize(most);
    for (const auto& [count, name] : threads)
        std::printf("    %-48s %6.2f/s\n", name.c_str(),
                    static_cast<double>(count) / static_cast<double>(span.count()));
}

// Milliseconds from the activation to the first frame from which on the
// panel's rectangle no longer changes within `span`.
double click_to_painted_ms(Display* display, GDBusConnection* bus, const std::string& item, int click_x, int click_y,
                           int x, int y, int width, int height, std::chrono::milliseconds span) {
    struct Frame {
        double ms;
        std::string pixels;
    };
    std::vector<Frame> frames;
    const Window root = DefaultRootWindow(display);
    // Before the clock starts: an activation waits until it is a click of
    // its own.
    lumovane::testing::wait_past_double_click();
    const auto start = Clock::now();
    if (!activate(bus, item, click_x, click_y)) return -1;
    while (Clock::now() - start < span) {
        XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (image) {
            std::string pixels(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height);
            if (frames.empty() || frames.back().pixels != pixels) frames.push_back({ms, std::move(pixels)});
            XDestroyImage(image);
        }
        std::this_thread::sleep_for(1ms);
    }
    return frames.empty() ? -1 : frames.back().ms;
}

int lines_in(const fs::path& path) {
    const std::string text = read_file(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

void report(const char* what, double value, const char* unit, const char* relation, double target, bool ok) {
    std::printf("%s: %.1f %s (target %s %.0f %s) %s\n", what, value, unit, relation, target, unit, ok ? "ok" : "OVER");
}

}  // namespace

int main() {
    lumovane::testing::ShellProcess shell("bench-tray-panel");
    const fs::path status_file = shell.root() / "tray-status.json";
    const fs::path tray_log = shell.root() / "tray-requests.txt";
    write_file(shell.settings_file(), read_file(LUMOVANE_TESTDATA_DIR "/tray/settings_tray_on.json"));
    write_file(status_file, tray_status("A"));
    shell.set_env("LUMOVANE_FIXTURE_TRAY_STATUS", status_file.string());
    shell.set_env("LUMOVANE_FIXTURE_TRAY_LOG", tray_log.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", kLiveRuntimePage);

    lumovane::testing::WatcherProcess watcher(shell.root() / "items.txt", lumovane::testing::WatcherHost::Present);
    if (shell.start() <= 0 || !shell.wait_for_phase("runtime_page_finished", 60s)) {
        std::fprintf(stderr, "the shell did not start:\n%s\n", shell.err().c_str());
        return 1;
    }
    const std::string item = watcher.item(10s);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    Display* display = XOpenDisplay(nullptr);
    if (item.empty() || !bus || !display) {
        std::fprintf(stderr, "no tray item, session bus or display\n");
        return 1;
    }
    // The runtime's page settles first (its updates end about 2 s after it
    // loaded): what it still allocates is not the panel's.
    std::this_thread::sleep_for(8s);
    const std::vector<Proc> tree_before = shell_tree(shell.pid());
    const auto by_process_before = pss_by_process(tree_before);
    const double pss_before = sum_mb(by_process_before);
    const std::vector<Proc> web_before = lumovane::testing::web_content_processes(shell.pid());
    const auto idle_wakeups = wakeup_windows(shell.pid(), 5s, 10s).rates;

    // First opening: the panel's window and page come into being.
    constexpr int kClickX = 900, kClickY = 40;
    if (!activate(bus, item, kClickX, kClickY) || !wait_until(panel_viewable, 10s)) {
        std::fprintf(stderr, "the panel did not open:\n%s\n", shell.err().c_str());
        return 1;
    }
    std::this_thread::sleep_for(3s);
    const std::vector<Proc> tree_shown = shell_tree(shell.pid());
    const auto by_process_shown = pss_by_process(tree_shown);
    const double pss_shown = sum_mb(by_process_shown);
    const std::vector<Proc> panel_own = started_since(shell.pid(), web_before);
    int x = 0, y = 0, width = 0, height = 0;
    std::istringstream(lumovane::bench::panel_tool("geometry")) >> x >> y >> width >> height;
    activate(bus, item, kClickX, kClickY);
    wait_until([] { return !panel_viewable(); }, 10s);

    // Later openings, each on a changed status.
    std::vector<double> painted;
    for (int opening = 0; opening < kLaterOpenings; ++opening) {
        write_file(status_file, tray_status(opening % 2 ? "A" : "B"));
        std::this_thread::sleep_for(1s);
        painted.push_back(click_to_painted_ms(display, bus, item, kClickX, kClickY, x, y, width, height, 2500ms));
        activate(bus, item, kClickX, kClickY);
        wait_until([] { return !panel_viewable(); }, 10s);
        std::this_thread::sleep_for(1s);
    }
    const bool all_painted = std::none_of(painted.begin(), painted.end(), [](double ms) { return ms < 0; });
    const int requests_before = lines_in(tray_log);
    constexpr auto kHiddenSpan = 60s;
    const Wakeups hidden = wakeup_windows(shell.pid(), 5s, kHiddenSpan);
    const std::vector<double>& hidden_wakeups = hidden.rates;
    const int hidden_requests = lines_in(tray_log) - requests_before;

    std::printf("panel %dx%d at %d,%d; shell and web engine PSS %.1f MB before the panel, %.1f MB with it shown\n",
                width, height, x, y, pss_before, pss_shown);
    for (const auto& p : tree_shown) {
        const auto earlier = by_process_before.find(p.pid);
        std::printf("  %s %d: %+.1f MB\n", p.name.c_str(), p.pid,
                    by_process_shown.at(p.pid) - (earlier == by_process_before.end() ? 0 : earlier->second));
    }
    report("PSS the panel adds", pss_shown - pss_before, "MB", "<=", kPanelPssTargetMb,
           pss_shown - pss_before <= kPanelPssTargetMb);
    std::printf("click to painted, later openings:");
    for (double ms : painted) std::printf(" %.0f", ms);
    std::printf(" ms\n");
    const auto slow = std::count_if(painted.begin(), painted.end(), [](double ms) { return ms > kPaintedTargetMs; });
    std::printf("click to painted, later openings over %.0f ms: %d of %d (target: at most %d) %s\n", kPaintedTargetMs,
                static_cast<int>(slow), kLaterOpenings, kSlowOpeningsAllowed,
                all_painted && slow <= kSlowOpeningsAllowed ? "ok" : "OVER");
    report("click to painted, median of later openings", median(painted), "ms", "<=", kPaintedTargetMs,
           all_painted && median(painted) <= kPaintedTargetMs);
    report("requests of the hidden panel in a minute", hidden_requests, "", "=", 0, hidden_requests == 0);
    std::printf("the panel's web process: %s\n", panel_own.empty() ? "the main window's" : "its own");
    std::printf("shell and web engine wake-ups before the panel first opened (main window focused): %.1f/s\n",
                mean(idle_wakeups));
    std::printf("the same with the panel hidden, by 5 s window over a minute:");
    for (double rate : hidden_wakeups) std::printf(" %.1f", rate);
    std::printf("\n");
    report("  mean over the minute", mean(hidden_wakeups), "per s", "<=", kHiddenWakeupsTarget,
           mean(hidden_wakeups) <= kHiddenWakeupsTarget);
    report("  median window", median(hidden_wakeups), "per s", "<=", kHiddenWakeupsTarget,
           median(hidden_wakeups) <= kHiddenWakeupsTarget);
    const double busiest = hidden_wakeups.empty() ? 0 : *std::max_element(hidden_wakeups.begin(), hidden_wakeups.end());
    std::printf("  busiest window: %.1f per s\n", busiest);
    std::printf("  what woke over the minute, by process / thread:\n");
    print_busiest_threads(hidden.by_thread, kHiddenSpan, 8);
    for (std::size_t i = 0; i < hidden_wakeups.size(); ++i) {
        if (hidden_wakeups[i] <= kHiddenWakeupsTarget) continue;
        std::printf("  window %zu (from %zu s), %.1f per s:\n", i + 1, i * 5, hidden_wakeups[i]);
        print_busiest_threads(hidden.by_thread_in_window[i], 5s, 4);
    }

    XCloseDisplay(display);
    g_object_unref(bus);
    ::kill(shell.pid(), SIGTERM);
    shell.wait_exit(20s);
    return 0;
}
