#include "src/tray/tray_icon_image.h"

#include <array>

// The images are linked in from the files themselves (see icons/).
#define LUMOVANE_STRINGIFY_(x) #x
#define LUMOVANE_STRINGIFY(x) LUMOVANE_STRINGIFY_(x)
#define LUMOVANE_TRAY_PNG(size)                                                                     \
    ".balign 16\n"                                                                                  \
    "lumovane_tray_icon_" #size ":\n"                                                               \
    ".incbin \"" LUMOVANE_STRINGIFY(LUMOVANE_TRAY_ICON_DIR) "/lumovane-tray-" #size ".png\"\n" \
    "lumovane_tray_icon_" #size "_end:\n"
asm(".pushsection .rodata\n"
    LUMOVANE_TRAY_PNG(16) LUMOVANE_TRAY_PNG(22) LUMOVANE_TRAY_PNG(24) LUMOVANE_TRAY_PNG(32)
    LUMOVANE_TRAY_PNG(48) LUMOVANE_TRAY_PNG(64) LUMOVANE_TRAY_PNG(256)
    ".popsection\n");
#define LUMOVANE_TRAY_PNG_SYMBOLS(size)                     \
    extern "C" const std::uint8_t lumovane_tray_icon_##size[]; \
    extern "C" const std::uint8_t lumovane_tray_icon_##size##_end[];
LUMOVANE_TRAY_PNG_SYMBOLS(16)
LUMOVANE_TRAY_PNG_SYMBOLS(22)
LUMOVANE_TRAY_PNG_SYMBOLS(24)
LUMOVANE_TRAY_PNG_SYMBOLS(32)
LUMOVANE_TRAY_PNG_SYMBOLS(48)
LUMOVANE_TRAY_PNG_SYMBOLS(64)
LUMOVANE_TRAY_PNG_SYMBOLS(256)

namespace lumovane {

std::span<const std::span<const std::uint8_t>> tray_icon_pngs() {
#define LUMOVANE_TRAY_PNG_SPAN(size) \
    std::span<const std::uint8_t>(lumovane_tray_icon_##size, lumovane_tray_icon_##size##_end)
    static const std::array<std::span<const std::uint8_t>, 7> pngs = {
        LUMOVANE_TRAY_PNG_SPAN(16), LUMOVANE_TRAY_PNG_SPAN(22), LUMOVANE_TRAY_PNG_SPAN(24),
        LUMOVANE_TRAY_PNG_SPAN(32), LUMOVANE_TRAY_PNG_SPAN(48), LUMOVANE_TRAY_PNG_SPAN(64),
        LUMOVANE_TRAY_PNG_SPAN(256)};
#undef LUMOVANE_TRAY_PNG_SPAN
    return pngs;
}

}  // namespace lumovane
