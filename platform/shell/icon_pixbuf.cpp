/*
 * Turns raw RGBA bytes into a pixbuf, after checking that their count fits the size: 2 × 2 pixels
 * need exactly 16.
 */
#include "platform/shell/icon_pixbuf.h"

#include <cstddef>

#include "platform/async/main_thread.h"

namespace platform::shell {

GRef<GdkPixbuf> pixbuf_from_icon(const Icon& icon) {
    PLATFORM_EXPECT_MAIN_THREAD();
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
        return {};
    // g_bytes_new copies the pixels, so the pixbuf outlives `icon`.
    const GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    return GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
}

}  // namespace platform::shell
