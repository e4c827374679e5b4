/*
 * Converts the primary monitor's physical pixels to logical ones and holds each axis separately
 * between the minimum and maximum window size.
 */
#include "src/window/main_window_size.h"

#include <algorithm>
#include <cmath>

namespace lumovane {

LogicalSize initial_main_window_size(const std::optional<MonitorInfo>& primary) {
    if (!primary) return kMainWindowMaxInitialSize;
    double scale = primary->scale_factor;
    // A NaN scale would pass through the clamp into the integer cast, where converting it is
    // undefined.
    if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
    auto fit = [scale](uint32_t physical, uint32_t lo, uint32_t hi) {
        double logical = std::floor(static_cast<double>(physical) / scale);
        // Clamping before the cast keeps huge quotients in range; 2560 pixels at scale 2.0 give
        // 1280, while 1024 at 1.0 rises to 1100, wider than that monitor.
        return static_cast<uint32_t>(std::clamp(logical, static_cast<double>(lo), static_cast<double>(hi)));
    };
    return {fit(primary->physical_width, kMainWindowMinSize.width, kMainWindowMaxInitialSize.width),
            fit(primary->physical_height, kMainWindowMinSize.height, kMainWindowMaxInitialSize.height)};
}

}  // namespace lumovane
