#include "src/tray/tray_icon_image.h"

#include <array>

#include "assets/assets.h"
#include "platform/core/byte_span.h"

namespace lumovane {

std::span<const std::span<const std::uint8_t>> tray_icon_pngs() {
    static const std::array<std::span<const std::uint8_t>, 7> pngs = {
        platform::byte_span(assets::lumovane_tray_16_png),  platform::byte_span(assets::lumovane_tray_22_png),
        platform::byte_span(assets::lumovane_tray_24_png),  platform::byte_span(assets::lumovane_tray_32_png),
        platform::byte_span(assets::lumovane_tray_48_png),  platform::byte_span(assets::lumovane_tray_64_png),
        platform::byte_span(assets::lumovane_tray_256_png)};
    return pngs;
}

}  // namespace lumovane
