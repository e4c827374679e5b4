#pragma once
// The StatusNotifierItem backend: the item on the session bus, and the
// watcher and hosts it follows. Main thread only.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/core/glib_ptr.h"
#include "platform/shell/status_icon/desktop_look.h"
#include "platform/shell/status_icon/user_theme_icon.h"
#include "platform/shell/status_icon/watcher_state.h"

namespace platform::shell::status_icon {

struct IconRecord;

// The item on the session bus and the watcher it follows.
struct SniItem {
    GRef<GDBusConnection> bus;
    std::string bus_name;
    guint own_id = 0;
    guint object_id = 0;
    guint menu_object_ids[2] = {0, 0};
    // Which of the menu's paths xfce's status tray is handed now.
    bool menu_path_flipped = false;
    guint watch_id = 0;
    guint gnome_shell_watch_id = 0;
    guint plasma_shell_watch_id = 0;
    guint xfce_panel_watch_id = 0;
    guint host_signal_ids[2] = {0, 0};
    // The unique names of org.gnome.Shell's and org.kde.plasmashell's
    // owners, which are these desktops' hosts, and of org.xfce.Panel's;
    // empty while none runs.
    std::string gnome_shell_owner;
    std::string plasma_shell_owner;
    std::string xfce_panel_owner;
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
    DesktopLook look;
    // Which of two spellings of the icon theme path hosts are given, and
    // whether one has been read since it last changed: a host that caches
    // the icon draws it again only when the name, theme path or pixmap it
    // reads differs from what it read before.
    bool theme_path_respelled = false;
    bool theme_path_read = false;
    // How Plasma, which looks the symbolic icon up in the icon theme, is
    // given it (it is laid there first); unknown until Plasma asks.
    std::optional<ThemeIconForm> plasma_icon_form;
};

// Exports the item and starts following the watcher; false without a bus.
bool start_item(IconRecord& record);
void release_item(IconRecord& record);
void call_watcher(IconRecord& record, WatcherCall call);
void call_watcher_later(IconRecord& record, WatcherCall call);
// Has the hosts draw the icon again, as the desktop's look now wants it.
void redraw_item(IconRecord& record);
// Has the hosts read the item's tooltip again.
void retell_item_tooltip(IconRecord& record);

}  // namespace platform::shell::status_icon
