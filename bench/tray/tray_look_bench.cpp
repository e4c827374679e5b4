// The shell's tray icon on the real xfce desktop (tests/support/with-session
// --desktop) while the panel's look is switched between dark and light, as an
// evening and a morning theme switch do: for each switch, the time from the
// xfconf-query call to the first panel screenshot in which the panel has the
// new look and the icon stands out on it by 3:1 or more (target <= 2 s);
// the median, the longest, and the contrast reached on each look. A switch
// that does not get there within its bound is a failure.
// Run by bench/tray/run-tray-panel.sh.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/stats.h"
#include "bench/tray/tray_bench_support.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/support/panel_shot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumovane::bench::Clock;
using lumovane::bench::median;
using lumovane::bench::wait_until;
using lumovane::testing::glyph_contrast;
using lumovane::testing::luminance;
using lumovane::testing::panel_has_look;
using lumovane::testing::PanelShot;
using lumovane::testing::read_file;
using lumovane::testing::shoot_panel;
using lumovane::testing::switch_panel_look;
using lumovane::testing::write_file;

constexpr double kRedrawTargetS = 2;
constexpr double kContrastTarget = 3;
constexpr int kSwitches = 10;
constexpr auto kSwitchLimit = 30s;
// Between switches, so that each starts from a desktop that has settled.
constexpr auto kSettle = 1500ms;

const char* look_name(bool dark) { return dark ? "dark" : "light"; }

struct Switch {
    bool dark = false;
    bool reached = false;
    double seconds = 0;          // to the icon standing out; the bound when it did not
    double panel_seconds = -1;   // to the first shot of the panel in its new look
    double ratio = 1;            // the icon's contrast in the last shot
    double panel_luminance = 0;  // the panel's, in the last shot
    int shots = 0;
    double shooting_seconds = 0;  // spent in the screenshots
};

// Switches the panel's look and shoots the panel until the icon stands out
// on the new look, or the bound passes.
Switch measure_switch(const fs::path& scratch, bool dark) {
    Switch out;
    out.dark = dark;
    out.seconds = std::chrono::duration<double>(kSwitchLimit).count();
    const auto start = Clock::now();
    if (!switch_panel_look(dark)) return out;
    while (Clock::now() - start < kSwitchLimit) {
        const auto shot_start = Clock::now();
        const std::optional<PanelShot> shot = shoot_panel(scratch);
        const auto shot_end = Clock::now();
        const double seconds = std::chrono::duration<double>(shot_end - start).count();
        ++out.shots;
        out.shooting_seconds += std::chrono::duration<double>(shot_end - shot_start).count();
        if (shot && shot->width > 0) {
            const bool look = panel_has_look(*shot, dark);
            out.ratio = glyph_contrast(*shot);
            out.panel_luminance = luminance(shot->background);
            if (look && out.panel_seconds < 0) out.panel_seconds = seconds;
            if (look && out.ratio >= kContrastTarget) {
                out.reached = true;
                out.seconds = seconds;
                return out;
            }
        }
    }
    return out;
}

void report_seconds(const char* what, double seconds, bool ok) {
    std::printf("%s: %.2f s (target <= %.0f s) %s\n", what, seconds, kRedrawTargetS, ok ? "ok" : "OVER");
}

}  // namespace

int main() {
    // The shell starts on the dark look, and the first switch goes to light.
    if (!switch_panel_look(true)) {
        std::fprintf(stderr, "xfconf-query did not set the panel's look: is this the desktop session?\n");
        return 1;
    }
    lumovane::testing::ShellProcess shell("bench-tray-look");
    write_file(shell.settings_file(), read_file(LUMOVANE_TESTDATA_DIR "/tray/settings_tray_on.json"));
    shell.set_env("LUMOVANE_FIXTURE_TRAY_LOG", (shell.root() / "tray-requests.txt").string());
    if (shell.start() <= 0 || !shell.wait_for_phase("runtime_page_finished", lumovane::testing::kStartLimit)) {
        std::fprintf(stderr, "the shell did not start:\n%s\n", shell.err().c_str());
        return 1;
    }
    const fs::path scratch = shell.root();
    const bool shown = wait_until(
        [&] {
            const auto shot = shoot_panel(scratch);
            return shot && shot->width > 0 && panel_has_look(*shot, true) && glyph_contrast(*shot) >= kContrastTarget;
        },
        lumovane::testing::kEventLimit);
    if (!shown) {
        std::fprintf(stderr, "no icon standing out in the dark panel:\n%s\n", shell.log().c_str());
        ::kill(shell.pid(), SIGTERM);
        shell.wait_exit(20s);
        return 1;
    }
    std::this_thread::sleep_for(kSettle);

    std::vector<Switch> switches;
    for (int i = 0; i < kSwitches; ++i) {
        switches.push_back(measure_switch(scratch, i % 2 == 1));
        std::this_thread::sleep_for(kSettle);
    }
    ::kill(shell.pid(), SIGTERM);
    shell.wait_exit(20s);

    std::vector<double> seconds;
    int failed = 0, shots = 0;
    double shot_time = 0;
    std::printf("look switch to the icon standing out by %.0f:1, %d switches alternating from dark:", kContrastTarget,
                kSwitches);
    for (const Switch& s : switches) std::printf(" %.2f", s.seconds);
    std::printf(" s\n");
    for (std::size_t i = 0; i < switches.size(); ++i) {
        const Switch& s = switches[i];
        seconds.push_back(s.seconds);
        shots += s.shots;
        shot_time += s.shooting_seconds;
        if (s.reached) continue;
        ++failed;
        std::printf("  switch %zu to %s: not reached within %.0f s (icon %.2f:1 on a panel of luminance %.3f%s)\n",
                    i + 1, look_name(s.dark), s.seconds, s.ratio, s.panel_luminance,
                    s.panel_seconds < 0 ? ", the panel never showed the look" : "");
    }
    std::printf("  the panel itself in its new look after:");
    for (const Switch& s : switches) s.panel_seconds < 0 ? std::printf(" -") : std::printf(" %.2f", s.panel_seconds);
    std::printf(" s; a panel screenshot takes %.0f ms\n", shots ? shot_time * 1000 / shots : 0.0);
    const double longest = *std::max_element(seconds.begin(), seconds.end());
    report_seconds("look switch to the icon standing out, median", median(seconds),
                   failed == 0 && median(seconds) <= kRedrawTargetS);
    report_seconds("look switch to the icon standing out, longest", longest, failed == 0 && longest <= kRedrawTargetS);
    for (const bool dark : {true, false}) {
        std::vector<double> ratios;
        for (const Switch& s : switches)
            if (s.dark == dark) ratios.push_back(s.ratio);
        const double lowest = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
        std::printf("icon contrast reached on the %s panel, lowest of %zu: %.2f:1 (target >= %.0f:1) %s\n",
                    look_name(dark), ratios.size(), lowest, kContrastTarget, lowest >= kContrastTarget ? "ok" : "OVER");
    }
    if (failed) std::printf("%d of %d switches never had the icon stand out\n", failed, kSwitches);
    return failed ? 1 : 0;
}
