// Times desktop_runtime_profile, a synchronous command that reads the
// settings file, as the local runtime's page awaits it in the real shell.
// The page's clock is coarse (WebKit rounds it to a millisecond), so calls
// are timed in blocks of 20 awaited calls; prints the median and the 90th
// percentile of 100 blocks' per-call times, after 100 warm-up calls.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/e2e/shell/shell_process.h"

using namespace std::chrono_literals;

int main() {
    lumovane::testing::ShellProcess shell("command-bench");
    const auto requests = shell.root() / "requests.txt";
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT",
                  "if (location.pathname === '/') { setTimeout(async () => {"
                  " const ipc = window.__lumovaneIpc, times = [];"
                  " for (let i = 0; i < 100; ++i) await ipc.invoke('desktop_runtime_profile', {});"
                  " for (let block = 0; block < 100; ++block) { const t0 = performance.now();"
                  "  for (let i = 0; i < 20; ++i) await ipc.invoke('desktop_runtime_profile', {});"
                  "  times.push((performance.now() - t0) / 20); }"
                  " times.sort((a, b) => a - b);"
                  " fetch('/bench?median=' + times[50].toFixed(4) + '&p90=' + times[90].toFixed(4)); }, 500); }");
    if (shell.start() <= 0) {
        std::fprintf(stderr, "could not start the shell\n");
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string log = lumovane::testing::read_file(requests);
        const auto at = log.find("/bench?median=");
        const auto p90 = log.find("&p90=", at);
        if (at != std::string::npos && p90 != std::string::npos && log.find('\n', p90) != std::string::npos) {
            const double median = std::atof(log.c_str() + at + 14);
            const double tail = std::atof(log.c_str() + p90 + 5);
            std::printf("desktop_runtime_profile round trip: median %.3f ms (target <= 0.5 ms) %s\n", median,
                        median <= 0.5 ? "ok" : "OVER");
            std::printf("desktop_runtime_profile round trip: p90 %.3f ms\n", tail);
            return median <= 0.5 ? 0 : 2;
        }
        std::this_thread::sleep_for(100ms);
    }
    std::fprintf(stderr, "no figure from the page\n%s\n", shell.err().c_str());
    return 1;
}
