#pragma once
// The record of one status icon, and what the switching logic
// (status_icon.cpp) offers its two backends, the StatusNotifierItem
// (sni_item.h) and the XEmbed icon (xembed_icon.h). Main thread only.

#include <gtk/gtk.h>

#include <memory>

#include "platform/core/glib_ptr.h"
#include "platform/shell/status_icon/sni_item.h"
#include "platform/shell/status_icon/status_icon.h"
#include "platform/shell/status_icon/watcher_state.h"

namespace platform::shell::status_icon {

// One icon. The bus side follows the watcher for the icon's whole life; the
// XEmbed icon exists exactly while the watcher's state wants it.
struct IconRecord : std::enable_shared_from_this<IconRecord> {
    StatusIconOptions options;
    StatusIconClicks clicks;
    StatusIconActivations activations;
    WatcherState watcher = WatcherState::Unknown;
    SniItem item;
    GRef<GtkStatusIcon> xembed;
    // What on_presence was told last.
    StatusIconPresence told{};
};

void deliver(IconRecord& record, const StatusIconEvent& event);
// The pointer's position, in the toolkit's logical screen pixels.
UnitRect pointer_rect();
// Moves the watcher's state on by `event`, makes the call it asks for, and
// brings the backends in line.
void on_watcher_event(IconRecord& record, const WatcherEvent& event);
// Builds or removes the XEmbed icon as the state wants, then tells the owner
// when the icon's being shown has changed.
void follow_state(IconRecord& record);

}  // namespace platform::shell::status_icon
