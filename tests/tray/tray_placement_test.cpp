// The panel's height estimate, height bounds, place under the icon and fit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/tray/tray_commands.h"
#include "src/tray/tray_placement.h"

namespace lumovane {
namespace {

using platform::shell::Monitor;
using platform::shell::PhysicalPosition;
using platform::shell::PhysicalSize;

Monitor monitor(int x, int y, int width, int height, double scale) {
    Monitor m;
    m.position = {x, y};
    m.size = {width, height};
    m.work_area_position = {x, y};
    m.work_area_size = {width, height};
    m.scale_factor = scale;
    return m;
}

TrayConnectionItem connection(const char* client, bool enabled = true) {
    TrayConnectionItem item;
    item.broker_name = "b";
    item.client_id = client;
    item.enabled = enabled;
    item.status = "connected";
    return item;
}

TrayProxyItem proxy(const char* name, bool running, const char* status) {
    TrayProxyItem item;
    item.proxy_name = name;
    item.running = running;
    item.status = status;
    return item;
}

TEST(TrayPanelHeight, MaximumFromTheWorkArea) {
    struct {
        int work_height;
        double scale;
        int expected;
    } cases[] = {
        {1080, 1.0, 720}, {1000, 2.0, 480}, {150, 1.0, 140}, {900, 1.5, 580},
        {700, 0.5, 680},  // a scale below 1 counts as 1 here
        {10, 1.0, 140},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.work_height);
        EXPECT_EQ(tray_panel_max_height(monitor(0, 0, 1920, c.work_height, c.scale)), c.expected);
    }
    EXPECT_EQ(tray_panel_max_height(std::nullopt), 720);
}

TEST(TrayPanelHeight, EstimateFollowsTheBodyLayout) {
    TrayStatusSnapshot three;
    three.connections.items = {connection("a"), connection("b"), connection("c")};
    EXPECT_EQ(estimate_tray_panel_height(three, 720), 93 + 34 + 120);

    TrayStatusSnapshot with_proxies = three;
    with_proxies.proxies.summary.running = 2;
    with_proxies.proxies.items = {proxy("p1", true, "stopped"), proxy("p2", false, "running"),
                                  proxy("p3", false, "stopped")};
    with_proxies.proxies.overflow_count = 4;
    EXPECT_EQ(estimate_tray_panel_height(with_proxies, 720), 247 + 64 + 80);

    // Rows that decoding left out are counted into the overflow row.
    TrayStatusSnapshot decoded_long = three;
    decoded_long.connections.rows_left_out = 1;
    EXPECT_EQ(estimate_tray_panel_height(decoded_long, 720), 93 + 64 + 120);

    TrayStatusSnapshot warned;
    warned.runtime.fd_warning = TrayFdWarning{900, 1024};
    warned.connections.overflow_count = 1;
    // 93 + 34 + 64 + 32: one warning, an overflowing card without rows.
    EXPECT_EQ(estimate_tray_panel_height(warned, 720), 223);

    // Nothing listed: 159, which is above the minimum.
    EXPECT_EQ(estimate_tray_panel_height(TrayStatusSnapshot{}, 720), 159);

    // Counts as large as the runtime may send never wrap the sum.
    TrayStatusSnapshot huge;
    huge.proxies.summary.running = std::numeric_limits<std::size_t>::max();
    huge.proxies.summary.stopped = 1;
    EXPECT_EQ(estimate_tray_panel_height(huge, 720), 93 + 34 + 32 + 34 + 32);

    TrayStatusSnapshot many;
    for (int i = 0; i < 40; ++i) many.connections.items.push_back(connection("x"));
    EXPECT_EQ(estimate_tray_panel_height(many, 480), 480);

    const TrayStatus message = platform::make_error("desktop startup token unavailable");
    EXPECT_EQ(estimate_tray_panel_height(message, 720), 187);
    EXPECT_EQ(estimate_tray_panel_height(message, 140), 140);
}

TEST(TrayPanelPlacement, UnderTheIconInsideTheWorkArea) {
    const Monitor screen = monitor(0, 0, 1920, 1080, 1.0);
    struct {
        const char* name;
        PhysicalRect icon;
        int height;
        std::optional<Monitor> monitor;
        PhysicalPosition expected;
        PhysicalSize size;
    } cases[] = {
        {"centred under the icon", {800, 0, 24, 24}, 300, screen, {800 + 12 - 170, 32}, {340, 300}},
        {"right edge", {1910, 0, 24, 24}, 300, screen, {1920 - 340 - 10, 32}, {340, 300}},
        {"left edge", {0, 0, 24, 24}, 300, screen, {10, 32}, {340, 300}},
        {"bottom panel", {800, 1060, 24, 20}, 300, screen, {642, 1080 - 300 - 10}, {340, 300}},
        {"wider than the work area", {100, 0, 24, 24}, 200, monitor(0, 0, 300, 1080, 1.0), {10, 32}, {340, 200}},
        {"scale 2", {1000, 0, 48, 48}, 300, monitor(0, 0, 3840, 2160, 2.0), {1000 + 24 - 340, 56}, {680, 600}},
        {"scale 1.25 rounds half away", {1000, 0, 30, 30}, 141, monitor(0, 0, 2400, 1350, 1.25),
         {1000 + 15 - 212, 38}, {425, 176}},
        {"no monitor", {-500, -40, 24, 24}, 200, std::nullopt, {-500 + 12 - 170, -8}, {340, 200}},
        {"work area offset", {2000, 30, 20, 20}, 200, [] {
             Monitor m = monitor(1920, 0, 1920, 1080, 1.0);
             m.work_area_position = {1920, 30};
             m.work_area_size = {1920, 1050};
             return m;
         }(), {1920 + 10, 58}, {340, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto placed = place_tray_panel(c.icon, c.height, c.monitor);
        EXPECT_EQ(placed.position, c.expected);
        EXPECT_EQ(placed.size, c.size);
    }
}

TEST(TrayPanelPlacement, IconRectangleUnits) {
    using platform::shell::PixelUnit;
    EXPECT_EQ(icon_rect_in_physical({10, 20, PixelUnit::Logical, 3, 5, PixelUnit::Physical}, 1.5),
              (PhysicalRect{15, 30, 3, 5}));
    EXPECT_EQ(icon_rect_in_physical({-3, 7, PixelUnit::Physical, 3, 5, PixelUnit::Logical}, 1.5),
              (PhysicalRect{-3, 7, 5, 8}));  // 4.5 and 7.5 round away from zero
    EXPECT_EQ(round_half_away(-2.5), -3);
}

TEST(TrayPanelFit, HeightFromThePage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {0.0, -5.0, nan, inf, -inf}) {
        auto refused = fit_tray_panel_height(bad, 720);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error(), "Invalid tray content height.");
    }
    struct {
        double height;
        int max;
        int expected;
    } cases[] = {{0.25, 720, 140}, {139.2, 720, 140}, {300.1, 720, 301}, {5000, 720, 720},
                 {700, 580, 580},  {1e-300, 720, 140}, {1e300, 480, 480}};
    for (const auto& c : cases) {
        auto fitted = fit_tray_panel_height(c.height, c.max);
        ASSERT_TRUE(fitted) << c.height;
        EXPECT_EQ(*fitted, c.expected) << c.height;
    }
}

TEST(TrayPanelFit, KeptInsideTheWorkArea) {
    const Monitor screen = monitor(0, 0, 1920, 1080, 1.0);
    // Partly below the bottom edge: moved up to 10 pixels above it.
    EXPECT_EQ(keep_in_work_area({600, 900}, {340, 400}, screen), (PhysicalPosition{600, 1080 - 400 - 10}));
    // Taller than the work area: the top bound wins.
    EXPECT_EQ(keep_in_work_area({600, 900}, {340, 2000}, screen), (PhysicalPosition{600, 10}));
}

}  // namespace
}  // namespace lumovane
