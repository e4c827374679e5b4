#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "src/window/main_window_size.h"

namespace lumovane {
namespace {

TEST(InitialMainWindowSize, FollowsMonitorWithinBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<MonitorInfo> monitor;
        LogicalSize expected;
    } cases[] = {
        {MonitorInfo{1920, 1080, 1}, {1440, 960}},
        {MonitorInfo{1366, 768, 1}, {1366, 768}},
        {MonitorInfo{1024, 600, 1}, {1100, 720}},
        {MonitorInfo{2560, 1600, 2}, {1280, 800}},
        {MonitorInfo{2880, 1800, 2}, {1440, 900}},
        {MonitorInfo{1366, 768, 0}, {1366, 768}},
        {MonitorInfo{1366, 768, -2}, {1366, 768}},
        {MonitorInfo{1366, 768, nan}, {1366, 768}},
        {std::nullopt, {1440, 960}},
    };
    for (const auto& c : cases) {
        auto size = initial_main_window_size(c.monitor);
        EXPECT_EQ(size, c.expected) << size.width << "x" << size.height;
    }
}

}  // namespace
}  // namespace lumovane
