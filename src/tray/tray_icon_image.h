#pragma once
// The built-in images of the tray icon (made by scripts/make-app-icons from
// one drawing, see assets/icons/): the mark as PNGs in the sizes panels use, and
// its symbolic form, which the build puts beside the executable.

#include <cstdint>
#include <span>
#include <string_view>

namespace lumovane {

// PNG bytes, one entry per size, the smallest first.
std::span<const std::span<const std::uint8_t>> tray_icon_pngs();

// The symbolic icon's name, and where it lies under the resource directory.
inline constexpr std::string_view kTrayTemplateIconName = "lumovane-tray-symbolic";
inline constexpr std::string_view kTrayIconThemeDir = "icons";
inline constexpr std::string_view kTrayTemplateIconFile = "icons/hicolor/scalable/status/lumovane-tray-symbolic.svg";

}  // namespace lumovane
