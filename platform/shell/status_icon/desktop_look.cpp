// What tells a status icon that the desktop's look changed: the toolkit's
// theme settings, the freedesktop appearance setting of the settings portal,
// xfce's panel setting, Plasma's palette change and Plasma's style (which
// Plasma draws its panels in, and which its tools change without a notice on
// the bus: each Plasma process reads it again from its file). A host colours
// a symbolic icon to suit its panel when it loads it, and keeps that drawing
// through a live switch of the panel's look (on the other look it all but
// vanishes): each notice has the host load it again.

#include "platform/shell/status_icon/desktop_look.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <iterator>
#include <string_view>
#include <type_traits>

#include "platform/shell/status_icon/icon_record.h"
#include "platform/shell/status_icon/sni_item.h"

namespace platform::shell::status_icon {
namespace {

// A bus signal that tells of a change of the look, and which of its kind
// count (the others are other settings that share the signal).
struct LookSignal {
    const char* sender;  // null: any (Plasma's comes from whichever settings tool applied the change)
    const char* interface;
    const char* member;
    const char* path;
    const char* arg0;  // null: any
    bool (*counts)(GVariant* parameters);
};

bool second_string_is(GVariant* parameters, std::string_view wanted) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return false;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&sv)", nullptr, &key, nullptr);
    return key && key == wanted;
}

const LookSignal kLookSignals[] = {
    {"org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
     "/org/freedesktop/portal/desktop", "org.freedesktop.appearance",
     [](GVariant* parameters) { return second_string_is(parameters, "color-scheme"); }},
    // xfce4-panel's dark mode: the setting, which a plugin in the panel's
    // own process follows, and the panel handing it to each plugin that
    // runs in a process of its own (the status tray does), a moment later.
    // Only after that does such a host draw for the new look. The panel's
    // numbering of what it hands on is its own, so every handing-on counts.
    {"org.xfce.Xfconf", "org.xfce.Xfconf", "PropertyChanged", "/org/xfce/Xfconf", "xfce4-panel",
     [](GVariant* parameters) { return second_string_is(parameters, "/panels/dark-mode"); }},
    {"org.xfce.Panel", "org.xfce.Panel.Wrapper", "Set", nullptr, nullptr, [](GVariant*) { return true; }},
    // What Plasma's colour settings send once a scheme is applied: the
    // change's kind, 0 for the palette, and an argument.
    {nullptr, "org.kde.KGlobalSettings", "notifyChange", "/KGlobalSettings", nullptr,
     [](GVariant* parameters) {
         if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) return false;
         gint32 kind = -1;
         g_variant_get(parameters, "(ii)", &kind, nullptr);
         return kind == 0;
     }},
};
static_assert(std::size(kLookSignals) == std::extent_v<decltype(DesktopLook::signal_ids)>);

// The toolkit's settings that make a theme look light or dark.
constexpr const char* kLookSettings[] = {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"};
static_assert(std::size(kLookSettings) == std::extent_v<decltype(DesktopLook::setting_handlers)>);

void on_look_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                    GVariant* parameters, gpointer data) {
    for (const LookSignal& signal : kLookSignals)
        if (std::string_view(member) == signal.member && signal.counts(parameters)) {
            redraw_item(*static_cast<IconRecord*>(data));
            return;
        }
}

void on_look_setting(GObject*, GParamSpec*, gpointer data) { redraw_item(*static_cast<IconRecord*>(data)); }

// Plasma takes its new style up to about a second after the file changed
// (more on a busy machine), and draws an icon it is asked to load before
// that in the style it had. So the icon is redrawn several times after the
// file's last change: soon after Plasma has taken it, however long that took.
constexpr guint kPlasmaStyleRedrawsMs[] = {250, 500, 750, 1000, 1250, 1500, 2000, 3000};

gboolean on_plasma_style_due(gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    DesktopLook& look = record.item.look;
    look.plasma_style_timer = 0;
    redraw_item(record);
    const std::size_t next = ++look.plasma_style_stage;
    if (next < std::size(kPlasmaStyleRedrawsMs))
        look.plasma_style_timer =
            g_timeout_add(kPlasmaStyleRedrawsMs[next] - kPlasmaStyleRedrawsMs[next - 1], on_plasma_style_due, data);
    return G_SOURCE_REMOVE;
}

// The file is written anew and renamed into place: what counts is its
// having been replaced or written to the end.
void on_plasma_style_file(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
    if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT || event == G_FILE_MONITOR_EVENT_CREATED ||
        event == G_FILE_MONITOR_EVENT_RENAMED || event == G_FILE_MONITOR_EVENT_MOVED_IN) {
        DesktopLook& look = static_cast<IconRecord*>(data)->item.look;
        if (look.plasma_style_timer) g_source_remove(look.plasma_style_timer);
        look.plasma_style_stage = 0;
        look.plasma_style_timer = g_timeout_add(kPlasmaStyleRedrawsMs[0], on_plasma_style_due, data);
    }
}

// Plasma's own configuration file, in the user's configuration folder.
constexpr const char* kPlasmaStyleFile = "plasmarc";

}  // namespace

void follow_look(IconRecord& record) {
    SniItem& item = record.item;
    for (std::size_t i = 0; i < std::size(kLookSignals); ++i) {
        const LookSignal& signal = kLookSignals[i];
        item.look.signal_ids[i] = g_dbus_connection_signal_subscribe(
            item.bus.get(), signal.sender, signal.interface, signal.member, signal.path, signal.arg0,
            G_DBUS_SIGNAL_FLAGS_NONE, on_look_signal, &record, nullptr);
    }
    GRef<GFile> plasma_style =
        GRef<GFile>::adopt(g_file_new_build_filename(g_get_user_config_dir(), kPlasmaStyleFile, nullptr));
    item.look.plasma_style = GRef<GFileMonitor>::adopt(
        g_file_monitor_file(plasma_style.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
    if (item.look.plasma_style)
        g_signal_connect(item.look.plasma_style.get(), "changed", G_CALLBACK(on_plasma_style_file), &record);
    // None without a display.
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    item.look.settings = GRef<GtkSettings>(settings);
    for (std::size_t i = 0; i < std::size(kLookSettings); ++i)
        item.look.setting_handlers[i] =
            g_signal_connect(settings, kLookSettings[i], G_CALLBACK(on_look_setting), &record);
}

void stop_following_look(IconRecord& record) {
    SniItem& item = record.item;
    for (guint& id : item.look.signal_ids) {
        if (id) g_dbus_connection_signal_unsubscribe(item.bus.get(), id);
        id = 0;
    }
    for (gulong& handler : item.look.setting_handlers) {
        if (handler) g_signal_handler_disconnect(item.look.settings.get(), handler);
        handler = 0;
    }
    item.look.settings.reset();
    if (item.look.plasma_style_timer) g_source_remove(item.look.plasma_style_timer);
    item.look.plasma_style_timer = 0;
    if (item.look.plasma_style) {
        g_signal_handlers_disconnect_by_data(item.look.plasma_style.get(), &record);
        g_file_monitor_cancel(item.look.plasma_style.get());
    }
    item.look.plasma_style.reset();
}

}  // namespace platform::shell::status_icon
