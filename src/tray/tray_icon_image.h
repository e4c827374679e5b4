#pragma once
// The built-in image of the tray icon (PNG bytes), a template image.

#include <array>
#include <cstdint>

namespace lumovane {

extern const std::array<std::uint8_t, 3107> kTrayIconPng;

}  // namespace lumovane
