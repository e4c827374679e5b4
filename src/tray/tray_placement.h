#pragma once
// Where the tray panel goes and how tall it is: the height estimate from
// the status, the height bounds of a monitor, the place under the icon kept
// inside the work area, and the fit to the page's content. Pure.

#include <optional>

#include "platform/core/result.h"
#include "platform/shell/geometry.h"
#include "src/tray/tray_status.h"

namespace lumovane {

inline constexpr int kTrayPanelWidth = 340;       // logical pixels, always
inline constexpr int kTrayPanelMinHeight = 140;   // logical
inline constexpr int kTrayPanelMaxHeight = 720;   // logical
inline constexpr int kTrayPanelMargin = 10;       // physical, inside the work area
inline constexpr int kTrayPanelIconGap = 8;       // physical, below the icon

using platform::shell::PixelUnit;
using TrayIconRect = platform::shell::UnitRect;

struct PhysicalRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PhysicalRect&) const = default;
};

// Rounds half away from zero, saturating at the int range.
int round_half_away(double value);

// Logical parts multiplied by the scale, physical parts kept.
PhysicalRect icon_rect_in_physical(const TrayIconRect& rect, double scale);

// The work area height over max(scale, 1), rounded down, minus 20 (not
// below 0), kept between 140 and 720; 720 without a monitor.
int tray_panel_max_height(const std::optional<platform::shell::Monitor>& monitor);

// The estimate of the panel's logical height from the status, within
// 140 and max_height (187 at most for a message).
int estimate_tray_panel_height(const TrayStatus& status, int max_height);

struct TrayPanelPlacement {
    platform::shell::PhysicalPosition position;
    platform::shell::PhysicalSize size;
    bool operator==(const TrayPanelPlacement&) const = default;
};

// The panel centred under the icon, 8 pixels below it, then kept 10
// physical pixels inside the monitor's work area (the left and top bounds
// win when the panel does not fit). `icon` is already in physical pixels of
// that monitor's scale; without a monitor the position is not limited.
TrayPanelPlacement place_tray_panel(const PhysicalRect& icon, int logical_height,
                                    const std::optional<platform::shell::Monitor>& monitor);

// Keeps a window's outer rectangle 10 pixels inside the work area.
platform::shell::PhysicalPosition keep_in_work_area(platform::shell::PhysicalPosition position,
                                                    platform::shell::PhysicalSize outer,
                                                    const platform::shell::Monitor& monitor);

// The height the page asked for: finite and above 0, rounded up, raised to
// 140, cut to max_height; otherwise "Invalid tray content height.".
platform::Result<int> fit_tray_panel_height(double height, int max_height);

}  // namespace lumovane
