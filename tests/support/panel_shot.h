#pragma once
// The xfce panel of tests/support/with-session --desktop as a screenshot
// shows it, and its light or dark look switched: for the tray's end-to-end
// tests and benchmarks that measure how the icon reads.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/shell/shell_process.h"
#include "tests/support/contrast.h"

namespace lumovane::testing {

// The panel's place: along the top of the 1920 × 1080 screen, 26 pixels
// high (tests/support/desktop/xfce4-panel.xml).
inline constexpr int kScreenWidth = 1920;
inline constexpr int kPanelHeight = 26;

// The desktop's programs run with a bound, so that one that hangs fails the
// caller instead of stopping it.
inline std::optional<std::string> run_bounded(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"timeout", "-k", "5", "30"});
    return run_command(argv);
}

// False when xfconf did not take the setting.
inline bool switch_panel_look(bool dark) {
    return run_bounded({"xfconf-query", "-c", "xfce4-panel", "-p", "/panels/dark-mode", "-s", dark ? "true" : "false"})
        .has_value();
}

struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator<(const Rgb& x, const Rgb& y) { return std::tie(x.r, x.g, x.b) < std::tie(y.r, y.g, y.b); }
};

inline double luminance(const Rgb& c) { return relative_luminance(c.r, c.g, c.b); }

inline double contrast(const Rgb& a, const Rgb& b) { return contrast_ratio(luminance(a), luminance(b)); }

// The panel as a screenshot shows it: its background (the colour most of it
// has) and the rectangle of everything else on it, which is the tray's icons
// (the panel holds nothing but its status tray).
struct PanelShot {
    Rgb background;
    int x = 0, y = 0, width = 0, height = 0;  // the icons' bounding box; width 0: none
    std::vector<Rgb> icon_pixels;             // the box's pixels
};

// `save`, when the run asks for screenshots (LUMOVANE_TEST_SCREENSHOT_DIR),
// names the file the whole screen is kept in.
inline std::optional<PanelShot> shoot_panel(const std::filesystem::path& scratch, const std::string& save = "") {
    const std::filesystem::path raw = scratch / "panel.rgb";
    const std::string crop = std::to_string(kScreenWidth) + "x" + std::to_string(kPanelHeight) + "+0+0";
    if (!run_bounded({"import", "-window", "root", "-crop", crop, "+repage", "-depth", "8", "rgb:" + raw.string()}))
        return std::nullopt;
    if (const char* dir = std::getenv("LUMOVANE_TEST_SCREENSHOT_DIR"); dir && !save.empty())
        (void)run_bounded({"import", "-window", "root", (std::filesystem::path(dir) / (save + ".png")).string()});
    const std::string bytes = read_file(raw);
    if (bytes.size() != static_cast<std::size_t>(kScreenWidth * kPanelHeight * 3)) return std::nullopt;
    auto at = [&](int x, int y) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + (y * kScreenWidth + x) * 3;
        return Rgb{p[0], p[1], p[2]};
    };
    std::map<Rgb, int> counts;
    for (int y = 0; y < kPanelHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) ++counts[at(x, y)];
    PanelShot shot;
    shot.background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    int left = kScreenWidth, right = -1, top = kPanelHeight, bottom = -1;
    for (int y = 0; y < kPanelHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
            const Rgb c = at(x, y);
            const int diff = std::max({std::abs(c.r - shot.background.r), std::abs(c.g - shot.background.g),
                                       std::abs(c.b - shot.background.b)});
            if (diff <= 16) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0) return shot;
    shot.x = left;
    shot.y = top;
    shot.width = right - left + 1;
    shot.height = bottom - top + 1;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) shot.icon_pixels.push_back(at(x, y));
    return shot;
}

// Whether the shot's panel has painted the dark or the light look.
inline bool panel_has_look(const PanelShot& shot, bool dark) {
    return dark ? luminance(shot.background) < 0.1 : luminance(shot.background) > 0.5;
}

// The contrast the icon's glyph has against the panel: the ratio that a
// fifth of the icon's pixels reach at least (the glyph's own pixels, not a
// stray antialiased one).
inline double glyph_contrast(const PanelShot& shot) {
    std::vector<double> ratios;
    for (const Rgb& c : shot.icon_pixels) ratios.push_back(contrast(c, shot.background));
    if (ratios.empty()) return 1.0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() * 4 / 5];
}

}  // namespace lumovane::testing
