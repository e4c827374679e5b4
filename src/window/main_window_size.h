#pragma once
// The main window's first size, fitted to the primary monitor: a pure rule,
// tested without a display.

#include <cstdint>
#include <optional>

namespace lumovane {

struct LogicalSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct MonitorInfo {
    uint32_t physical_width = 0;
    uint32_t physical_height = 0;
    double scale_factor = 1.0;
};

inline constexpr LogicalSize kMainWindowMinSize{1100, 720};
inline constexpr LogicalSize kMainWindowMaxInitialSize{1440, 960};

// The main window's first inner size from the primary monitor, if any.
LogicalSize initial_main_window_size(const std::optional<MonitorInfo>& primary);

}  // namespace lumovane
