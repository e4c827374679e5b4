#pragma once
// WCAG 2 relative luminance and contrast ratio, for tests that measure how
// well something reads.

#include <algorithm>
#include <cmath>

namespace lumovane::testing {

// Of an sRGB colour, each channel from 0 to 255.
inline double relative_luminance(double r, double g, double b) {
    auto linear = [](double v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

inline double contrast_ratio(double luminance_a, double luminance_b) {
    return (std::max(luminance_a, luminance_b) + 0.05) / (std::min(luminance_a, luminance_b) + 0.05);
}

}  // namespace lumovane::testing
