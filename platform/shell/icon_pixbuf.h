#pragma once
// An icon's pixels as the toolkit takes them: what the windows and the
// status icon show.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/core/glib_ptr.h"
#include "platform/shell/geometry.h"

namespace platform::shell {

// Main thread (it checks it: PLATFORM_EXPECT_MAIN_THREAD). Null for an icon
// whose bytes are not width × height × 4 of RGBA.
GRef<GdkPixbuf> pixbuf_from_icon(const Icon& icon);

}  // namespace platform::shell
