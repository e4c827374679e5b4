#pragma once
// Sizes and positions of windows and monitors. Logical pixels are the
// toolkit's application pixels; physical pixels are device pixels
// (logical × scale factor). Distinct types keep the two from mixing.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::shell {

struct LogicalSize {
    int width = 0;
    int height = 0;
    bool operator==(const LogicalSize&) const = default;
};

struct PhysicalSize {
    int width = 0;
    int height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct LogicalPosition {
    int x = 0;
    int y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct PhysicalPosition {
    int x = 0;
    int y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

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
