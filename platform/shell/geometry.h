#pragma once
// Sizes and positions of windows and monitors. Logical pixels are the
// toolkit's application pixels; physical pixels are device pixels
// (logical × scale factor). Distinct types keep the two from mixing.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::shell {

// The units, as tags only: a size or position of one is a type of its own.
struct LogicalPixels {};
struct PhysicalPixels {};

template <typename Unit>
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

template <typename Unit>
struct PixelPosition {
    int x = 0;
    int y = 0;
    bool operator==(const PixelPosition&) const = default;
};

using LogicalSize = PixelSize<LogicalPixels>;
using PhysicalSize = PixelSize<PhysicalPixels>;
using LogicalPosition = PixelPosition<LogicalPixels>;
using PhysicalPosition = PixelPosition<PhysicalPixels>;

struct Monitor {
    std::string name{};  // the connector or model name; may be empty
    PhysicalPosition position{};
    PhysicalSize size{};
    // The part of the monitor not taken by panels and docks.
    PhysicalPosition work_area_position{};
    PhysicalSize work_area_size{};
    double scale_factor = 1.0;
};

// Whether a coordinate pair is in physical or logical pixels, where a
// source may give either (a status icon's geometry).
enum class PixelUnit { Physical, Logical };

// A rectangle whose position and size each carry their own unit.
struct UnitRect {
    int x = 0;
    int y = 0;
    PixelUnit position_unit = PixelUnit::Physical;
    int width = 0;
    int height = 0;
    PixelUnit size_unit = PixelUnit::Physical;
    bool operator==(const UnitRect&) const = default;
};

// A window icon: 8-bit RGBA, straight (not premultiplied) alpha, rows from
// top to bottom, width × height × 4 bytes.
struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba{};
};

}  // namespace platform::shell
