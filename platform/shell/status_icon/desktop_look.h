#pragma once
// What tells a status icon's item that the desktop's look changed: the
// toolkit's theme settings, the desktops' own notices on the bus and the
// file that holds Plasma's style. Main thread only.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstddef>

#include "platform/core/glib_ptr.h"

namespace platform::shell::status_icon {

struct IconRecord;

// What one item is subscribed to.
struct DesktopLook {
    guint signal_ids[4] = {0, 0, 0, 0};
    GRef<GtkSettings> settings;
    gulong setting_handlers[2] = {0, 0};
    GRef<GFileMonitor> plasma_style;
    // The redraw due after a change of Plasma's style, and which of them.
    guint plasma_style_timer = 0;
    std::size_t plasma_style_stage = 0;
};

// Calls redraw_item (sni_item.h) on each change of the desktop's look, from
// the item's start to its release.
void follow_look(IconRecord& record);
void stop_following_look(IconRecord& record);

}  // namespace platform::shell::status_icon
