#include "src/tray/tray_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "src/tray/tray_rows.h"

namespace lumovane {
namespace {

using platform::shell::Monitor;
using platform::shell::PhysicalPosition;
using platform::shell::PhysicalSize;

constexpr int kBaseHeight = 93;
constexpr int kFdWarningHeight = 34;
constexpr int kCardHeight = 34;
constexpr int kCardWithOverflowHeight = 64;
constexpr int kRowHeight = 40;
constexpr int kEmptyRowsHeight = 32;
constexpr int kMessageHeight = 187;

// Clamping with the lower bound winning when the bounds cross.
int clamp_low_wins(long long value, long long low, long long high) {
    return static_cast<int>(std::max(low, std::min(value, high)));
}

// A card as the body renders it: the rows it shows, and the overflow row
// when the runtime left entries out or the card left out rows.
template <typename Item>
long long card_height(std::size_t overflow_count, const TrayCardRows<Item>& rows) {
    const bool overflow = overflow_count > 0 || rows.left_out > 0;
    const long long card = overflow ? kCardWithOverflowHeight : kCardHeight;
    const auto shown = static_cast<long long>(rows.shown.size());
    return card + (shown == 0 ? kEmptyRowsHeight : shown * kRowHeight);
}

}  // namespace

int round_half_away(double value) {
    const double rounded = std::round(value);
    if (!(rounded > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (!(rounded < std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(rounded);
}

PhysicalRect icon_rect_in_physical(const TrayIconRect& rect, double scale) {
    auto convert = [scale](int v, PixelUnit unit) {
        return unit == PixelUnit::Logical ? round_half_away(v * scale) : v;
    };
    return PhysicalRect{convert(rect.x, rect.position_unit), convert(rect.y, rect.position_unit),
                        convert(rect.width, rect.size_unit), convert(rect.height, rect.size_unit)};
}

int tray_panel_max_height(const std::optional<Monitor>& monitor) {
    if (!monitor) return kTrayPanelMaxHeight;
    const double scale = std::max(monitor->scale_factor, 1.0);
    const double logical = std::floor(monitor->work_area_size.height / scale);
    const double less_margin = std::max(logical - 2 * kTrayPanelMargin, 0.0);
    return static_cast<int>(std::clamp(less_margin, double{kTrayPanelMinHeight}, double{kTrayPanelMaxHeight}));
}

int estimate_tray_panel_height(const TrayStatus& status, int max_height) {
    if (!status) return std::min(kMessageHeight, max_height);
    const TrayStatusSnapshot& snapshot = *status;
    long long sum = kBaseHeight;
    if (snapshot.runtime.fd_warning) sum += kFdWarningHeight;
    sum += card_height(snapshot.connections.overflow_count, connection_card_rows(snapshot.connections));
    const auto& proxies = snapshot.proxies.summary;
    // Counts as sent may be anything: any one above 0 makes the sum above 0.
    if (proxies.running > 0 || proxies.stopped > 0 || proxies.error > 0 || proxies.unknown > 0) {
        sum += card_height(snapshot.proxies.overflow_count, proxy_card_rows(snapshot.proxies));
    }
    if (sum < kTrayPanelMinHeight) return kTrayPanelMinHeight;
    return static_cast<int>(std::min<long long>(sum, max_height));
}

TrayPanelPlacement place_tray_panel(const PhysicalRect& icon, int logical_height,
                                    const std::optional<Monitor>& monitor) {
    const double scale = monitor ? monitor->scale_factor : 1.0;
    const PhysicalSize size{round_half_away(kTrayPanelWidth * scale), round_half_away(logical_height * scale)};
    // Halves in 32-bit integers, rounding toward zero; the sums in 64 bits.
    const long long x = static_cast<long long>(icon.x) + icon.width / 2 - size.width / 2;
    const long long y = static_cast<long long>(icon.y) + icon.height + kTrayPanelIconGap;
    if (!monitor) {
        return {PhysicalPosition{clamp_low_wins(x, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()),
                                 clamp_low_wins(y, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())},
                size};
    }
    return {keep_in_work_area(PhysicalPosition{clamp_low_wins(x, INT32_MIN, INT32_MAX),
                                               clamp_low_wins(y, INT32_MIN, INT32_MAX)},
                              size, *monitor),
            size};
}

PhysicalPosition keep_in_work_area(PhysicalPosition position, PhysicalSize outer, const Monitor& monitor) {
    const auto& wa_pos = monitor.work_area_position;
    const auto& wa_size = monitor.work_area_size;
    const long long left = static_cast<long long>(wa_pos.x) + kTrayPanelMargin;
    const long long right = static_cast<long long>(wa_pos.x) + wa_size.width - outer.width - kTrayPanelMargin;
    const long long top = static_cast<long long>(wa_pos.y) + kTrayPanelMargin;
    const long long bottom = static_cast<long long>(wa_pos.y) + wa_size.height - outer.height - kTrayPanelMargin;
    return PhysicalPosition{clamp_low_wins(position.x, left, right), clamp_low_wins(position.y, top, bottom)};
}

platform::Result<int> fit_tray_panel_height(double height, int max_height) {
    if (!std::isfinite(height) || !(height > 0)) return platform::make_error("Invalid tray content height.");
    const double up = std::ceil(height);
    if (up <= kTrayPanelMinHeight) return kTrayPanelMinHeight;
    return static_cast<int>(std::min(up, static_cast<double>(max_height)));
}

}  // namespace lumovane
