#pragma once
// Between a status icon's switching logic (status_icon.cpp) and its two
// backends, the StatusNotifierItem (status_icon_sni.cpp, which follows the
// desktop's look through status_icon_look.cpp) and the XEmbed icon
// (status_icon_xembed.cpp): the record of one icon and what each side offers
// the others. Main thread only.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "platform/core/glib_ptr.h"
#include "platform/shell/status_icon.h"
#include "platform/shell/status_icon_watcher.h"

namespace platform::shell::status_icon_backends {

// The item on the session bus and the watcher it follows.
struct SniItem {
    GRef<GDBusConnection> bus;
    std::string bus_name;
    guint own_id = 0;
    guint object_id = 0;
    guint menu_object_id = 0;
    guint watch_id = 0;
    guint gnome_shell_watch_id = 0;
    guint host_signal_ids[2] = {0, 0};
    // The unique name of org.gnome.Shell's owner; empty while none runs.
    std::string gnome_shell_owner;
    // The watcher's unique name; empty while none runs.
    std::string watcher_owner;
    // Counts watcher owners, so that an answer meant for an earlier one is
    // dropped.
    std::uint64_t watcher_generation = 0;
    // Calls to this watcher left unanswered in a row.
    int watcher_silences = 0;
    // The hosts' names on the bus (org.kde.StatusNotifierHost-<pid> and its
    // freedesktop spelling), followed with the watcher: a host can leave
    // while its watcher stays and still says it has one.
    std::set<std::string> host_names;
    guint host_name_signal_ids[2] = {0, 0};
    // What tells of a change of the desktop's look (status_icon_look.cpp).
    guint look_signal_ids[4] = {0, 0, 0, 0};
    GRef<GtkSettings> look_settings;
    gulong look_setting_handlers[2] = {0, 0};
    // Which of two spellings of the icon theme path hosts are given, and
    // whether one has been read since it last changed: a host that caches
    // the icon draws it again only when the name, theme path or pixmap it
    // reads differs from what it read before.
    bool theme_path_respelled = false;
    bool theme_path_read = false;
};

// One icon. The bus side follows the watcher for the icon's whole life; the
// XEmbed icon exists exactly while the watcher's state wants it.
struct IconRecord : std::enable_shared_from_this<IconRecord> {
    StatusIconOptions options;
    StatusIconClicks clicks;
    WatcherState watcher = WatcherState::Unknown;
    SniItem item;
    GRef<GtkStatusIcon> xembed;
    // What on_presence was told last.
    StatusIconPresence told{};
};

// status_icon.cpp
void deliver(IconRecord& record, const StatusIconEvent& event);
// The pointer's position, in the toolkit's logical screen pixels.
UnitRect pointer_rect();
// Moves the watcher's state on by `event`, makes the call it asks for, and
// brings the backends in line.
void on_watcher_event(IconRecord& record, const WatcherEvent& event);
// Builds or removes the XEmbed icon as the state wants, then tells the owner
// when the icon's being shown has changed.
void follow_state(IconRecord& record);

// status_icon_sni.cpp
// Exports the item and starts following the watcher; false without a bus.
bool start_item(IconRecord& record);
void release_item(IconRecord& record);
void call_watcher(IconRecord& record, WatcherCall call);
void call_watcher_later(IconRecord& record, WatcherCall call);
// Has the hosts draw the icon again, as the desktop's look now wants it.
void redraw_item(IconRecord& record);

// status_icon_look.cpp
// Calls redraw_item on each change of the desktop's look; from the item's start to its release.
void follow_look(IconRecord& record);
void stop_following_look(IconRecord& record);

// status_icon_xembed.cpp
void build_xembed(IconRecord& record);
void release_xembed(IconRecord& record);
bool xembed_embedded(const IconRecord& record);

}  // namespace platform::shell::status_icon_backends
