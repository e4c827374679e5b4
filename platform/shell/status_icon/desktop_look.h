#pragma once
// What tells a status icon's item that the desktop's look changed: the
// toolkit's theme settings and the desktops' own notices on the bus. Main
// thread only.

#include <gtk/gtk.h>

#include "platform/core/glib_ptr.h"

namespace platform::shell::status_icon {

struct IconRecord;

// What one item is subscribed to.
struct DesktopLook {
    guint signal_ids[4] = {0, 0, 0, 0};
    GRef<GtkSettings> settings;
    gulong setting_handlers[2] = {0, 0};
};

// Calls redraw_item (sni_item.h) on each change of the desktop's look, from
// the item's start to its release.
void follow_look(IconRecord& record);
void stop_following_look(IconRecord& record);

}  // namespace platform::shell::status_icon
