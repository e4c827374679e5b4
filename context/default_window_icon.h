#pragma once
// The default window icon: a rounded square on a transparent background.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumovane {

inline constexpr uint32_t kDefaultWindowIconSize = 32;
inline constexpr size_t kDefaultWindowIconBytes = kDefaultWindowIconSize * kDefaultWindowIconSize * 4;

// 32 x 32 RGBA, straight alpha, rows top to bottom; static storage.
std::span<const uint8_t, kDefaultWindowIconBytes> default_window_icon_rgba();

}  // namespace lumovane
