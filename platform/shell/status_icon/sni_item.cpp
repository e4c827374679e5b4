// The StatusNotifierItem backend: the item on the session bus, the empty
// menu it names to GNOME Shell, and the calls to the watcher that tell the
// watcher's state what it needs to know.

#include "platform/shell/status_icon/sni_item.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Xlib's macro would clobber the project's Status type.
#undef Status
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/glib_ptr.h"
#include "platform/shell/status_icon/desktop_look.h"
#include "platform/shell/status_icon/icon_record.h"
#include "platform/shell/status_icon/status_icon.h"
#include "platform/shell/status_icon/user_theme_icon.h"

namespace platform::shell::status_icon {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
// The menu's two paths: xfce's status tray is handed the other one after
// each right click (see on_menu_method).
constexpr const char* kMenuPaths[] = {"/MenuBar", "/MenuBar2"};
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The bound on a call to the watcher. Each call after one left unanswered
// waits twice as long, up to 16 s: a watcher slower than the bound every time
// (a desktop shell busy starting up on a loaded machine) would otherwise
// never be heard, since an answer after its call's bound is dropped.
constexpr int kBusCallTimeoutMs = 1000;
constexpr int kMaxBoundDoublings = 4;
// The pause before a question the watcher left unanswered is asked again.
constexpr guint kWatcherRetryPauseMs = 2000;

// ---- Introspection data ----

struct BusArg {
    const char* name;
    const char* type;
};

struct BusMethod {
    const char* name;
    std::initializer_list<BusArg> in;
    std::initializer_list<BusArg> out{};
};

struct BusSignal {
    const char* name;
    std::initializer_list<BusArg> args{};
};

void append_args(std::string& xml, std::initializer_list<BusArg> args, const char* direction) {
    for (const BusArg& arg : args) {
        xml += std::string("<arg name=\"") + arg.name + "\" type=\"" + arg.type + "\"";
        if (direction) xml += std::string(" direction=\"") + direction + "\"";
        xml += "/>";
    }
}

// An interface's introspection XML, its properties all read-only.
GDBusNodeInfo* node_info(const char* interface, std::initializer_list<BusArg> properties,
                         std::initializer_list<BusMethod> methods, std::initializer_list<BusSignal> signals) {
    std::string xml = std::string("<node><interface name=\"") + interface + "\">";
    for (const BusArg& property : properties)
        xml += std::string("<property name=\"") + property.name + "\" type=\"" + property.type + "\" access=\"read\"/>";
    for (const BusMethod& method : methods) {
        xml += std::string("<method name=\"") + method.name + "\">";
        append_args(xml, method.in, "in");
        append_args(xml, method.out, "out");
        xml += "</method>";
    }
    for (const BusSignal& signal : signals) {
        xml += std::string("<signal name=\"") + signal.name + "\">";
        append_args(xml, signal.args, nullptr);
        xml += "</signal>";
    }
    xml += "</interface></node>";
    return g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
}

GDBusNodeInfo* item_node_info() {
    static GDBusNodeInfo* info =
        node_info(kItemInterface,
                  {{"Category", "s"},
                   {"Id", "s"},
                   {"Title", "s"},
                   {"Status", "s"},
                   {"WindowId", "i"},
                   {"IconName", "s"},
                   {"IconThemePath", "s"},
                   {"IconPixmap", "a(iiay)"},
                   {"OverlayIconName", "s"},
                   {"AttentionIconName", "s"},
                   {"ToolTip", "(sa(iiay)ss)"},
                   {"ItemIsMenu", "b"},
                   {"Menu", "o"}},
                  {{"ContextMenu", {{"x", "i"}, {"y", "i"}}},
                   {"Activate", {{"x", "i"}, {"y", "i"}}},
                   {"SecondaryActivate", {{"x", "i"}, {"y", "i"}}},
                   {"Scroll", {{"delta", "i"}, {"orientation", "s"}}}},
                  {{"NewTitle"}, {"NewIcon"}, {"NewToolTip"}, {"NewStatus", {{"status", "s"}}}});
    return info;
}

// A menu named to GNOME Shell and to xfce's status tray only. The item has
// no menu of its own, but GNOME Shell's AppIndicator extension takes an item
// for ready only once it names one: until then it draws a placeholder
// instead of the icon. xfce's tray never asks the item's ContextMenu: on a
// right click it shows the item's menu when that has an entry, and its own
// panel menu otherwise (whose "Remove" takes the whole tray away). Other
// hosts (Plasma, Waybar, …) show a named menu on a right click instead of
// asking the item's ContextMenu, which opens the panel, so to them the item
// names none.
GDBusNodeInfo* menu_node_info() {
    static GDBusNodeInfo* info = node_info(
        "com.canonical.dbusmenu", {{"Version", "u"}, {"TextDirection", "s"}, {"Status", "s"}, {"IconThemePath", "as"}},
        {{"GetLayout",
          {{"parentId", "i"}, {"recursionDepth", "i"}, {"propertyNames", "as"}},
          {{"revision", "u"}, {"layout", "(ia{sv}av)"}}},
         {"GetGroupProperties", {{"ids", "ai"}, {"propertyNames", "as"}}, {{"properties", "a(ia{sv})"}}},
         {"GetProperty", {{"id", "i"}, {"name", "s"}}, {{"value", "v"}}},
         {"Event", {{"id", "i"}, {"eventId", "s"}, {"data", "v"}, {"timestamp", "u"}}},
         {"EventGroup", {{"events", "a(isvu)"}}, {{"idErrors", "ai"}}},
         {"AboutToShow", {{"id", "i"}}, {{"needUpdate", "b"}}},
         {"AboutToShowGroup", {{"ids", "ai"}}, {{"updatesNeeded", "ai"}, {"idErrors", "ai"}}}},
        {{"ItemsPropertiesUpdated", {{"updatedProps", "a(ia{sv})"}, {"removedProps", "a(ias)"}}},
         {"LayoutUpdated", {{"revision", "u"}, {"parent", "i"}}},
         {"ItemActivationRequested", {{"id", "i"}, {"timestamp", "u"}}}});
    return info;
}

// ---- The item ----

// A host's activation stands for a click the user has just made, though the
// toolkit saw no event of it: the display's user time becomes the X server's
// current time, so that the windows the handler shows and focuses count as
// asked for. (A window manager that prevents focus stealing refuses a window
// whose user time is older than the user's last action elsewhere.)
void note_user_activation() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    // Never mapped; it only carries the property change that reads the time.
    static GdkWindow* clock = [] {
        GdkWindowAttr attributes{};
        attributes.wclass = GDK_INPUT_ONLY;
        attributes.window_type = GDK_WINDOW_TEMP;
        attributes.width = 1;
        attributes.height = 1;
        attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
        return gdk_window_new(nullptr, &attributes, 0);
    }();
    if (!clock) return;
    gdk_x11_window_set_user_time(clock, gdk_x11_get_server_time(clock));
#endif
}

GVariant* pixmap_variant(const std::vector<Icon>& icons) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    for (const Icon& icon : icons) {
        if (icon.width <= 0 || icon.height <= 0) continue;
        // ARGB32 in network byte order.
        std::vector<std::uint8_t> argb(icon.rgba.size());
        for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
            argb[i] = icon.rgba[i + 3];
            argb[i + 1] = icon.rgba[i];
            argb[i + 2] = icon.rgba[i + 1];
            argb[i + 3] = icon.rgba[i + 2];
        }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&pixmaps, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&pixmaps);
}

// Keeps `owner` the unique name of `name`'s owner, empty while it has none,
// until the watch is undone.
guint follow_owner(GDBusConnection* bus, const char* name, std::string& owner) {
    return g_bus_watch_name_on_connection(
        bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* now, gpointer data) { *static_cast<std::string*>(data) = now; },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<std::string*>(data)->clear(); }, &owner,
        nullptr);
}

bool sent_by(const gchar* sender, const std::string& owner) { return sender && !owner.empty() && owner == sender; }

// xfce's status tray runs the watcher in its own process, beside xfce's panel.
bool xfce_tray(const SniItem& item, const gchar* sender) {
    return !item.xfce_panel_owner.empty() && sent_by(sender, item.watcher_owner);
}

// Whether the toolkit's icon theme, which searches the folders the desktop's
// does, finds the icon by its name.
bool in_icon_theme(const std::string& name) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    return theme && gtk_icon_theme_has_icon(theme, name.c_str());
}

// How Plasma is given the symbolic icon. Plasma colours an icon it loads
// from an item's own theme path by the colour scheme, and one of the icon
// theme by the Plasma style its panel is drawn in: the two differ in a
// mixed look (Breeze Twilight). So the icon is laid in the user's theme,
// once, unless an install laid it elsewhere, and Plasma finds it there by
// name. Why it cannot be is told to the owner, once.
ThemeIconForm plasma_icon_form(IconRecord& record) {
    SniItem& item = record.item;
    const TemplateIcon& icon = record.options.template_icon;
    if (!item.plasma_icon_form) {
        const UserThemeIcon laid = lay_in_user_theme(icon, g_get_user_data_dir(), in_icon_theme(icon.name));
        item.plasma_icon_form = laid.form;
        if (!laid.warning.empty() && record.options.on_warning) record.options.on_warning(laid.warning);
    }
    return *item.plasma_icon_form;
}

// The theme path in the spelling hosts are given now: as it is, or with a
// slash added (or taken off) at its end, which names the same folder.
std::string spelled_theme_path(const SniItem& item, const std::string& path) {
    if (!item.theme_path_respelled || path.empty()) return path;
    return path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
}

GVariant* get_item_property(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                            GError** error, gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    const auto& o = record.options;
    const std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(o.id.c_str());
    // xfce's tray shows the title when the tooltip is empty.
    if (property == "Title")
        return g_variant_new_string(o.tooltip.empty() && xfce_tray(record.item, sender) ? "" : o.title.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    const bool plasma = !o.template_icon.name.empty() && sent_by(sender, record.item.plasma_shell_owner);
    if (property == "IconName") {
        // Plasma looks a name up in the icon theme even with a theme path
        // given: while something else lies at the icon's place there, it is
        // given no name, and shows the pixmap.
        if (plasma && plasma_icon_form(record) == ThemeIconForm::Pixmap) return g_variant_new_string("");
        return g_variant_new_string(o.template_icon.name.c_str());
    }
    if (property == "IconThemePath") {
        if (o.template_icon.name.empty()) return g_variant_new_string("");
        if (plasma && plasma_icon_form(record) == ThemeIconForm::ByName) return g_variant_new_string("");
        record.item.theme_path_read = true;
        return g_variant_new_string(spelled_theme_path(record.item, o.template_icon.theme_path).c_str());
    }
    if (property == "OverlayIconName" || property == "AttentionIconName") return g_variant_new_string("");
    if (property == "IconPixmap") return pixmap_variant(o.images);
    if (property == "ToolTip") {
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
        return g_variant_new("(sa(iiay)ss)", "", &none, o.tooltip.c_str(), "");
    }
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") {
        const SniItem& item = record.item;
        if (item.menu_object_ids[0] && sent_by(sender, item.gnome_shell_owner))
            return g_variant_new_object_path(kMenuPaths[0]);
        if (item.menu_object_ids[1] && xfce_tray(item, sender))
            return g_variant_new_object_path(kMenuPaths[item.menu_path_flipped ? 1 : 0]);
        return g_variant_new_object_path("/NO_DBUSMENU");
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

// The desktop's double-click time (GTK's default without a display).
std::chrono::milliseconds double_click_time() {
    gint ms = 400;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
    return std::chrono::milliseconds(ms);
}

// A host's activation of the item with `button`: a click of it, released,
// unless it is the second or third of a double click.
void deliver_activation(IconRecord& record, MouseButton button, const UnitRect& rect) {
    note_user_activation();
    StatusIconEvent event;
    event.button = button;
    event.kind = record.activations.classify(std::chrono::milliseconds(g_get_monotonic_time() / 1000), button,
                                             double_click_time());
    event.state = ButtonState::Released;
    event.rect = rect;
    deliver(record, event);
}

void on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    const std::string name = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name != "Activate" && name != "ContextMenu") return;  // SecondaryActivate and Scroll do nothing
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // The handler may remove the icon.
    auto keep = static_cast<IconRecord*>(data)->shared_from_this();
    // Some hosts send no point at all.
    deliver_activation(
        *keep, name == "Activate" ? MouseButton::Left : MouseButton::Right,
        (x == 0 && y == 0) ? pointer_rect() : UnitRect{x, y, PixelUnit::Physical, 0, 0, PixelUnit::Physical});
}

const GDBusInterfaceVTable kItemVTable = {on_item_method, get_item_property, nullptr, {}};

// To xfce's status tray, the root (id 0) holds one hidden entry (id 1): the
// tray then shows the menu on a right click, an empty one, and asks whether
// it is to be updated just before. That is the click, which opens the panel:
// the item then names its menu by the other path, and the tray, reading it
// again, closes the menu it shows and takes the other. To every other host
// the root has no children; every other id is unknown.
constexpr gint32 kHiddenEntry = 1;

void add_root_properties(GVariantBuilder* properties) {
    g_variant_builder_add(properties, "{sv}", "children-display", g_variant_new_string("submenu"));
}

void add_hidden_entry_properties(GVariantBuilder* properties) {
    g_variant_builder_add(properties, "{sv}", "visible", g_variant_new_boolean(FALSE));
}

// Whether a call of AboutToShow or AboutToShowGroup asks about the root.
bool asks_about_root(const std::string& method, GVariant* parameters) {
    if (method == "AboutToShow") {
        gint32 id = -1;
        g_variant_get(parameters, "(i)", &id);
        return id == 0;
    }
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai)", &ids);
    bool root = false;
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) root = root || id == 0;
    g_variant_iter_free(ids);
    return root;
}

void on_xfce_menu_shown(IconRecord& record) {
    SniItem& item = record.item;
    item.menu_path_flipped = !item.menu_path_flipped;
    g_dbus_connection_emit_signal(item.bus.get(), nullptr, kItemPath, kItemInterface, "NewTitle", nullptr, nullptr);
    deliver_activation(record, MouseButton::Right, pointer_rect());
}

// The menu's layout: an empty root, which xfce is given a hidden entry
// under.
GVariant* menu_layout(bool xfce) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    add_root_properties(&properties);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (xfce) {
        GVariantBuilder entry;
        g_variant_builder_init(&entry, G_VARIANT_TYPE("a{sv}"));
        add_hidden_entry_properties(&entry);
        g_variant_builder_add(&children, "v",
                              g_variant_new("(ia{sv}@av)", kHiddenEntry, &entry,
                                            g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
    }
    return g_variant_new("(u(ia{sv}av))", 1u, 0, &properties, &children);
}

// The properties of those asked for that the menu has.
GVariant* menu_group_properties(GVariant* parameters, bool xfce) {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    GVariantBuilder groups;
    g_variant_builder_init(&groups, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_next(ids, "i", &id)) {
        if (id != 0 && !(xfce && id == kHiddenEntry)) continue;
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        if (id == 0)
            add_root_properties(&properties);
        else
            add_hidden_entry_properties(&properties);
        g_variant_builder_add(&groups, "(ia{sv})", id, &properties);
    }
    g_variant_iter_free(ids);
    return g_variant_new("(a(ia{sv}))", &groups);
}

void on_menu_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // The handler may remove the icon.
    auto keep = static_cast<IconRecord*>(data)->shared_from_this();
    const bool xfce = xfce_tray(keep->item, sender);
    const std::string name = method;
    if (name == "GetLayout") {
        g_dbus_method_invocation_return_value(invocation, menu_layout(xfce));
    } else if (name == "GetGroupProperties") {
        g_dbus_method_invocation_return_value(invocation, menu_group_properties(parameters, xfce));
    } else if (name == "GetProperty") {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such item");
    } else if (name == "Event") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        while (g_variant_iter_next(events, "(is@vu)", &id, nullptr, nullptr, nullptr))
            if (id != 0) g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    } else if (name == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@ai [], @ai [])"));
    }
    if (xfce && (name == "AboutToShow" || name == "AboutToShowGroup") && asks_about_root(name, parameters))
        on_xfce_menu_shown(*keep);
}

GVariant* get_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError** error, gpointer) {
    const std::string property = name;
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

const GDBusInterfaceVTable kMenuVTable = {on_menu_method, get_menu_property, nullptr, {}};

// ---- The watcher ----

// What an asynchronous call to the watcher, or the pause before one, is
// for: its icon, if it still exists, and the watcher it was meant for.
struct PendingCall {
    std::weak_ptr<IconRecord> record;
    std::uint64_t generation;
    WatcherCall call;
};

PendingCall* pending(IconRecord& record, WatcherCall call) {
    return new PendingCall{record.weak_from_this(), record.item.watcher_generation, call};
}

// The icon a pending call is for, or null when it or that watcher is gone.
std::shared_ptr<IconRecord> still_wanted(const PendingCall& call) {
    auto record = call.record.lock();
    if (!record || record->item.watcher_generation != call.generation || !record->item.bus) return nullptr;
    return record;
}

bool timed_out(const GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT); }

// The value in a property answer, or null without an answer or of another type.
GVariantPtr property_value(const GVariantPtr& reply, const GVariantType* type) {
    if (!reply) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    GVariantPtr value(boxed);
    if (!value || !g_variant_is_of_type(value.get(), type)) return nullptr;
    return value;
}

// Whether the watcher's list names this item: the connection's unique name
// followed by the object path ("/…", or GNOME Shell's "@/…").
bool lists_item(GVariant* items, std::string_view unique_name) {
    GVariantIter iter;
    g_variant_iter_init(&iter, items);
    const gchar* entry = nullptr;
    while (g_variant_iter_next(&iter, "&s", &entry)) {
        const std::string_view listed(entry);
        if (listed.size() > unique_name.size() && listed.starts_with(unique_name) &&
            (listed[unique_name.size()] == '/' || listed[unique_name.size()] == '@'))
            return true;
    }
    return false;
}

WatcherAnswer answer_to(const IconRecord& record, WatcherCall call, const GVariantPtr& reply, const GError* error) {
    if (!reply && timed_out(error)) return WatcherAnswer::Silent;
    bool yes = reply != nullptr;
    if (call == WatcherCall::AskHost) {
        const GVariantPtr value = property_value(reply, G_VARIANT_TYPE_BOOLEAN);
        yes = value && g_variant_get_boolean(value.get());
    } else if (call == WatcherCall::AskListed) {
        const GVariantPtr items = property_value(reply, G_VARIANT_TYPE_STRING_ARRAY);
        yes = items && lists_item(items.get(), g_dbus_connection_get_unique_name(record.item.bus.get()));
    }
    return yes ? WatcherAnswer::Yes : WatcherAnswer::No;
}

void on_watcher_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error)));
    auto record = still_wanted(*call);
    if (!record) return;
    int& silences = record->item.watcher_silences;
    silences = timed_out(error.get()) ? silences + 1 : 0;
    on_watcher_event(*record, {WatcherEvent::Kind::Answered, call->call,
                               answer_to(*record, call->call, reply, error.get()), silences});
}

gboolean on_retry_due(gpointer data) {
    const auto& call = *static_cast<PendingCall*>(data);
    if (auto record = still_wanted(call)) on_watcher_event(*record, {WatcherEvent::Kind::RetryDue, call.call});
    return G_SOURCE_REMOVE;
}

// Takes `owner` (empty: none) for the watcher, which knows nothing of the
// item yet; answers meant for the one before are dropped.
void take_watcher(IconRecord& record, const std::string& owner) {
    record.item.watcher_owner = owner;
    ++record.item.watcher_generation;
    record.item.watcher_silences = 0;
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    if (record.item.watcher_owner == owner) return;
    take_watcher(record, owner);
    on_watcher_event(record, {WatcherEvent::Kind::Appeared});
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    take_watcher(record, "");
    on_watcher_event(record, {WatcherEvent::Kind::Vanished});
}

// StatusNotifierHostRegistered or -Unregistered from the watcher.
void on_host_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*,
                    gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    if (record.item.watcher_owner.empty() || !sender || record.item.watcher_owner != sender) return;
    on_watcher_event(record, {WatcherEvent::Kind::HostChanged});
}

// ---- The hosts' names ----

constexpr const char* kHostNamePrefixes[] = {"org.kde.StatusNotifierHost-", "org.freedesktop.StatusNotifierHost-"};
// The bus matches names by these namespaces; the prefixes sort them out.
constexpr const char* kHostNameNamespaces[] = {"org.kde", "org.freedesktop"};
static_assert(std::size(kHostNameNamespaces) == std::extent_v<decltype(SniItem::host_name_signal_ids)>);

bool is_host_name(std::string_view name) {
    return std::any_of(std::begin(kHostNamePrefixes), std::end(kHostNamePrefixes), [name](std::string_view prefix) {
        return name.size() > prefix.size() && name.starts_with(prefix);
    });
}

// Tells the watcher's state when the first host's name comes or the last goes.
void note_host_name(IconRecord& record, const std::string& name, bool owned) {
    auto& names = record.item.host_names;
    const bool had = !names.empty();
    if (owned)
        names.insert(name);
    else
        names.erase(name);
    if (had == !names.empty()) return;
    on_watcher_event(record, {names.empty() ? WatcherEvent::Kind::HostLeft : WatcherEvent::Kind::HostArrived});
}

void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    const gchar* name = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &new_owner);
    if (is_host_name(name)) note_host_name(*static_cast<IconRecord*>(data), name, new_owner[0] != '\0');
}

// The names already on the bus. Changes made meanwhile arrive before this
// answer, in the bus's order, and the answer holds them.
void on_names_listed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<IconRecord>> wanted(static_cast<std::weak_ptr<IconRecord>*>(data));
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    auto record = wanted->lock();
    if (!reply || !record || !record->item.host_name_signal_ids[0]) return;
    GVariantIter* names = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name))
        if (is_host_name(name)) note_host_name(*record, name, true);
    g_variant_iter_free(names);
}

void follow_host_names(IconRecord& record) {
    SniItem& item = record.item;
    for (std::size_t i = 0; i < std::size(kHostNameNamespaces); ++i)
        item.host_name_signal_ids[i] = g_dbus_connection_signal_subscribe(
            item.bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            kHostNameNamespaces[i], G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, on_name_owner_changed, &record, nullptr);
    g_dbus_connection_call(item.bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
                           nullptr, on_names_listed, new std::weak_ptr<IconRecord>(record.weak_from_this()));
}

void stop_following_host_names(IconRecord& record) {
    SniItem& item = record.item;
    for (guint& id : item.host_name_signal_ids) {
        if (id) g_dbus_connection_signal_unsubscribe(item.bus.get(), id);
        id = 0;
    }
    item.host_names.clear();
}

// ---- Following the watcher ----

// Follows the watcher's name, its host reports and the hosts' names;
// registrations wait for the item's own name, so this begins once the name
// is owned.
void follow_watcher(IconRecord& record) {
    SniItem& item = record.item;
    if (item.watch_id) return;
    follow_host_names(record);
    const char* host_signals[] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
    for (int i = 0; i < 2; ++i)
        item.host_signal_ids[i] =
            g_dbus_connection_signal_subscribe(item.bus.get(), nullptr, kWatcherName, host_signals[i], kWatcherPath,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, &record, nullptr);
    item.watch_id = g_bus_watch_name_on_connection(item.bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   on_watcher_appeared, on_watcher_vanished, &record, nullptr);
}

// No callback runs after this; answers still on their way find the
// watcher's generation changed or the record gone.
void stop_following_watcher(IconRecord& record) {
    SniItem& item = record.item;
    stop_following_host_names(record);
    if (item.watch_id) g_bus_unwatch_name(item.watch_id);
    item.watch_id = 0;
    for (guint& id : item.host_signal_ids) {
        if (id) g_dbus_connection_signal_unsubscribe(item.bus.get(), id);
        id = 0;
    }
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    follow_watcher(*static_cast<IconRecord*>(data));
}

// Without its name the item is not offered to any watcher: the icon is then
// an XEmbed one.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    stop_following_watcher(record);
    take_watcher(record, "");
    on_watcher_event(record, {WatcherEvent::Kind::Vanished});
}

}  // namespace

void call_watcher(IconRecord& record, WatcherCall call) {
    const SniItem& item = record.item;
    const int bound = kBusCallTimeoutMs << std::min(item.watcher_silences, kMaxBoundDoublings);
    if (call == WatcherCall::Register) {
        // By object path, so the watcher addresses the item by this
        // connection's unique name. Registered by the well-known name, GNOME
        // Shell's extension also follows that name, and its first report of
        // it, when it comes after the item's properties, clears them: the
        // item then never becomes ready and shows a placeholder.
        g_dbus_connection_call(item.bus.get(), item.watcher_owner.c_str(), kWatcherPath, kWatcherName,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", kItemPath), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, bound, nullptr, on_watcher_answer,
                               pending(record, call));
        return;
    }
    const char* property =
        call == WatcherCall::AskHost ? "IsStatusNotifierHostRegistered" : "RegisteredStatusNotifierItems";
    g_dbus_connection_call(item.bus.get(), item.watcher_owner.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", kWatcherName, property), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, bound, nullptr, on_watcher_answer, pending(record, call));
}

void call_watcher_later(IconRecord& record, WatcherCall call) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, kWatcherRetryPauseMs, on_retry_due, pending(record, call),
                       [](gpointer data) { delete static_cast<PendingCall*>(data); });
}

void redraw_item(IconRecord& record) {
    SniItem& item = record.item;
    // Hosts show a pixmap as it is; only the symbolic icon is drawn for the look.
    if (!item.bus || record.options.template_icon.name.empty()) return;
    // xfce4-panel reloads the icon only for a changed name, theme path or
    // pixmap, Plasma on NewIcon alone. A spelling no host has read yet
    // already differs from what the hosts hold: respelled again, it could
    // be read back as the one they hold and draw nothing.
    if (item.theme_path_read) {
        item.theme_path_respelled = !item.theme_path_respelled;
        item.theme_path_read = false;
    }
    g_dbus_connection_emit_signal(item.bus.get(), nullptr, kItemPath, kItemInterface, "NewIcon", nullptr, nullptr);
}

void retell_item_tooltip(IconRecord& record) {
    SniItem& item = record.item;
    if (!item.bus || !item.object_id) return;
    g_dbus_connection_emit_signal(item.bus.get(), nullptr, kItemPath, kItemInterface, "NewToolTip", nullptr, nullptr);
}

bool start_item(IconRecord& record) {
    SniItem& item = record.item;
    GErrorPtr error;
    item.bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, GErrorOut(error)));
    if (!item.bus) return false;
    item.object_id = g_dbus_connection_register_object(item.bus.get(), kItemPath, item_node_info()->interfaces[0],
                                                       &kItemVTable, &record, nullptr, GErrorOut(error));
    if (!item.object_id) {
        item.bus.reset();
        return false;
    }
    // Without it the item names no menu to GNOME Shell or xfce either.
    for (std::size_t i = 0; i < std::size(kMenuPaths); ++i)
        item.menu_object_ids[i] = g_dbus_connection_register_object(
            item.bus.get(), kMenuPaths[i], menu_node_info()->interfaces[0], &kMenuVTable, &record, nullptr, nullptr);
    static std::atomic<int> serial{0};
    item.bus_name = std::string(kItemInterface) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    item.own_id =
        g_bus_own_name_on_connection(item.bus.get(), item.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                     on_name_acquired, on_name_lost, &record, nullptr);
    item.gnome_shell_watch_id = follow_owner(item.bus.get(), "org.gnome.Shell", item.gnome_shell_owner);
    item.plasma_shell_watch_id = follow_owner(item.bus.get(), "org.kde.plasmashell", item.plasma_shell_owner);
    item.xfce_panel_watch_id = follow_owner(item.bus.get(), "org.xfce.Panel", item.xfce_panel_owner);
    follow_look(record);
    return true;
}

void release_item(IconRecord& record) {
    SniItem& item = record.item;
    if (!item.bus) return;
    // No callback runs after these; answers still on their way find the
    // record gone.
    stop_following_watcher(record);
    stop_following_look(record);
    for (guint* watch : {&item.gnome_shell_watch_id, &item.plasma_shell_watch_id, &item.xfce_panel_watch_id}) {
        if (*watch) g_bus_unwatch_name(*watch);
        *watch = 0;
    }
    if (item.own_id) g_bus_unown_name(item.own_id);
    if (item.object_id) g_dbus_connection_unregister_object(item.bus.get(), item.object_id);
    for (guint& id : item.menu_object_ids) {
        if (id) g_dbus_connection_unregister_object(item.bus.get(), id);
        id = 0;
    }
    item.own_id = 0;
    item.object_id = 0;
    item.bus.reset();
}

}  // namespace platform::shell::status_icon
