#include "platform/shell/status_icon.h"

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
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/async/main_thread.h"
#include "platform/core/glib_ptr.h"
#include "platform/shell/app_core.h"

namespace platform::shell {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The bound on a call to the watcher. Each call after one left unanswered
// waits twice as long, up to 16 s: a watcher slower than the bound every time
// (a desktop shell busy starting up on a loaded machine) would otherwise
// never be heard, since an answer after its call's bound is dropped.
constexpr int kBusCallTimeoutMs = 1000;
constexpr int kMaxBoundDoublings = 4;

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// An empty menu, named to GNOME Shell only. The item has no menu of its own,
// but GNOME Shell's AppIndicator extension takes an item for ready only once
// it names one: until then it draws a placeholder instead of the icon. Other
// hosts (Plasma, Waybar, …) show a named menu on a right click instead of
// asking the item's ContextMenu, which opens the panel, so to them the item
// names none.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// One icon. The bus side follows the watcher for the icon's whole life; the
// XEmbed icon exists exactly while no watcher with a host can take the item.
struct IconRecord : std::enable_shared_from_this<IconRecord> {
    StatusIconOptions options;
    StatusIconClicks clicks;
    // StatusNotifierItem
    GRef<GDBusConnection> bus;
    std::string bus_name;
    guint own_id = 0;
    guint object_id = 0;
    guint menu_object_id = 0;
    guint watch_id = 0;
    guint gnome_shell_watch_id = 0;
    // The unique name of org.gnome.Shell's owner; empty while none runs.
    std::string gnome_shell_owner;
    guint host_signal_ids[2] = {0, 0};
    bool name_owned = false;
    // The first answer about the watcher's name has come.
    bool watcher_known = false;
    // The watcher's unique name; empty while none runs.
    std::string watcher_owner;
    // Counts watcher owners, so that an answer meant for an earlier one is
    // dropped.
    std::uint64_t watcher_generation = 0;
    bool host = false;
    // The watcher has said whether it has a host, or has left the question
    // unanswered too often to be waited for.
    bool host_known = false;
    // Calls to this watcher left unanswered in a row. Until it has said
    // whether it has a host, only that question is asked, so these count the
    // host questions it left unanswered.
    int watcher_silences = 0;
    bool registering = false;
    // The watcher refused the item: it is not asked again until it reports
    // a host anew or another watcher comes.
    bool refused = false;
    bool registered = false;
    // A question the watcher left unanswered is asked again after a pause;
    // until then no registration is begun.
    bool retry_pending = false;
    // XEmbed
    GRef<GtkStatusIcon> status_icon;
    // What on_presence was told last.
    StatusIconPresence told{};
};

// Main thread only.
std::map<std::string, std::shared_ptr<IconRecord>>& registry() {
    static auto* icons = new std::map<std::string, std::shared_ptr<IconRecord>>();
    return *icons;
}

void deliver(IconRecord& record, const StatusIconEvent& event) {
    if (!record.options.on_event) return;
    try {
        record.options.on_event(event);
    } catch (...) {
        // A handler's failure must not unwind through the toolkit.
    }
}

// The pointer's position, in the toolkit's logical screen pixels.
UnitRect pointer_rect() {
    UnitRect rect{0, 0, PixelUnit::Logical, 0, 0, PixelUnit::Physical};
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_device_get_position(pointer, nullptr, &rect.x, &rect.y);
    return rect;
}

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

void reconcile(IconRecord& record);

// ---- StatusNotifierItem ----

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

GVariant* get_item_property(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                            GError** error, gpointer data) {
    const auto& record = *static_cast<IconRecord*>(data);
    const auto& o = record.options;
    const std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(o.id.c_str());
    if (property == "Title") return g_variant_new_string(o.title.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconName") return g_variant_new_string(o.template_icon.name.c_str());
    if (property == "IconThemePath")
        return g_variant_new_string(o.template_icon.name.empty() ? "" : o.template_icon.theme_path.c_str());
    if (property == "OverlayIconName" || property == "AttentionIconName") return g_variant_new_string("");
    if (property == "IconPixmap") return pixmap_variant(o.images);
    if (property == "ToolTip") {
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
        return g_variant_new("(sa(iiay)ss)", "", &none, o.tooltip.c_str(), "");
    }
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") {
        const bool gnome_shell = sender && !record.gnome_shell_owner.empty() && record.gnome_shell_owner == sender;
        return g_variant_new_object_path(record.menu_object_id && gnome_shell ? kMenuPath : "/NO_DBUSMENU");
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

void on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    const std::string name = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name != "Activate" && name != "ContextMenu") return;  // SecondaryActivate and Scroll do nothing
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    note_user_activation();
    StatusIconEvent event;
    event.kind = StatusIconEventKind::Click;
    event.button = name == "Activate" ? MouseButton::Left : MouseButton::Right;
    event.state = ButtonState::Released;
    // Some hosts send no point at all.
    event.rect = (x == 0 && y == 0) ? pointer_rect() : UnitRect{x, y, PixelUnit::Physical, 0, 0, PixelUnit::Physical};
    // The handler may remove the icon.
    auto keep = static_cast<IconRecord*>(data)->shared_from_this();
    deliver(*keep, event);
}

const GDBusInterfaceVTable kItemVTable = {on_item_method, get_item_property, nullptr, {}};

// The root (id 0) with no children; every other id is unknown.
void on_menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    if (name == "GetLayout") {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(u(ia{sv}av))", 1u, 0, &properties, &children));
    } else if (name == "GetGroupProperties") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@a(ia{sv}) [],)"));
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

GDBusNodeInfo* menu_node_info() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    return info;
}

GDBusNodeInfo* item_node_info() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    return info;
}

// What an asynchronous bus call answers to: its icon, if it still exists,
// and the watcher it was meant for.
struct PendingCall {
    std::weak_ptr<IconRecord> record;
    std::uint64_t generation;
};

// The answer for the current watcher, or null (and the pending call freed)
// when the icon or that watcher is gone.
std::shared_ptr<IconRecord> answer_of(gpointer data) {
    std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
    auto record = pending->record.lock();
    if (!record || record->watcher_generation != pending->generation || !record->bus) return nullptr;
    return record;
}

void ask_for_host(IconRecord& record);

// A watcher busy at login may miss the bound on its answer; without another
// question the icon would stay an XEmbed one (or none) for good. A refusal is
// an answer and is not asked again.
constexpr guint kWatcherRetryPauseMs = 2000;
// Host questions left unanswered before the icon, still asking, shows as an
// XEmbed one meanwhile: with the bounds growing, about 11 s, past a busy
// shell's start-up.
constexpr int kHostTimeoutsBeforeXEmbed = 3;

bool timed_out(const GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT); }

int watcher_call_bound(const IconRecord& record) {
    return kBusCallTimeoutMs << std::min(record.watcher_silences, kMaxBoundDoublings);
}

// Counts the watcher's silences; `error` is the call's, null for an answer.
void note_watcher_reply(IconRecord& record, const GError* error) {
    record.watcher_silences = timed_out(error) ? record.watcher_silences + 1 : 0;
}

struct RetryCall {
    std::weak_ptr<IconRecord> record;
    std::uint64_t generation;
    void (*again)(IconRecord&);
};

gboolean on_retry(gpointer data) {
    auto* retry = static_cast<RetryCall*>(data);
    auto record = retry->record.lock();
    if (!record || record->watcher_generation != retry->generation || !record->bus) return G_SOURCE_REMOVE;
    record->retry_pending = false;
    retry->again(*record);
    reconcile(*record);
    return G_SOURCE_REMOVE;
}

void retry_later(IconRecord& record, void (*again)(IconRecord&)) {
    record.retry_pending = true;
    g_timeout_add_full(G_PRIORITY_DEFAULT, kWatcherRetryPauseMs, on_retry,
                       new RetryCall{record.weak_from_this(), record.watcher_generation, again},
                       [](gpointer data) { delete static_cast<RetryCall*>(data); });
}

// Asks the watcher for one of its properties; `done` gets the answer, with
// the call's PendingCall.
void get_watcher_property(IconRecord& record, const char* property, GAsyncReadyCallback done) {
    g_dbus_connection_call(record.bus.get(), record.watcher_owner.c_str(), kWatcherPath,
                           "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kWatcherName, property),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, watcher_call_bound(record), nullptr,
                           done, new PendingCall{record.weak_from_this(), record.watcher_generation});
}

// The value in a property answer, or null without an answer or of another type.
GVariantPtr property_value(const GVariantPtr& reply, const GVariantType* type) {
    if (!reply) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    GVariantPtr value(boxed);
    if (!value || !g_variant_is_of_type(value.get(), type)) return nullptr;
    return value;
}

void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error)));
    auto record = answer_of(data);
    if (!record) return;
    note_watcher_reply(*record, error.get());
    const GVariantPtr value = property_value(reply, G_VARIANT_TYPE_BOOLEAN);
    const bool host = value && g_variant_get_boolean(value.get());
    record->host = host;
    if (!host) record->registered = false;
    if (!reply && timed_out(error.get())) {
        if (record->watcher_silences >= kHostTimeoutsBeforeXEmbed) record->host_known = true;
        retry_later(*record, ask_for_host);
    } else {
        record->host_known = true;
    }
    reconcile(*record);
}

void ask_for_host(IconRecord& record) { get_watcher_property(record, "IsStatusNotifierHostRegistered", on_host_answer); }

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

void ask_whether_listed(IconRecord& record);

void on_listed_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error)));
    auto record = answer_of(data);
    if (!record) return;
    record->registering = false;
    note_watcher_reply(*record, error.get());
    const GVariantPtr items = property_value(reply, G_VARIANT_TYPE_STRING_ARRAY);
    record->registered = items && lists_item(items.get(), g_dbus_connection_get_unique_name(record->bus.get()));
    if (!reply && timed_out(error.get())) retry_later(*record, ask_whether_listed);
    // Not listed (or no list to read): registered anew.
    reconcile(*record);
}

// Stands for a registration in progress, so that none is begun meanwhile.
void ask_whether_listed(IconRecord& record) {
    record.registering = true;
    get_watcher_property(record, "RegisteredStatusNotifierItems", on_listed_answer);
}

void on_register_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error)));
    auto record = answer_of(data);
    if (!record) return;
    record->registering = false;
    note_watcher_reply(*record, error.get());
    record->registered = reply != nullptr;
    record->refused = reply == nullptr && !timed_out(error.get());
    // A watcher may take the item and answer only later (GNOME Shell's
    // answers once its start-up is over); registering again would make
    // GNOME's extension drop the item it has. So after a pause the watcher
    // is asked whether it lists the item, and only if not is it registered
    // anew.
    if (!reply && !record->refused) retry_later(*record, ask_whether_listed);
    reconcile(*record);
}

// By object path, so the watcher addresses the item by this connection's
// unique name. Registered by the well-known name, GNOME Shell's extension
// also follows that name, and its first report of it, when it comes after
// the item's properties, clears them: the item then never becomes ready and
// shows a placeholder.
void register_with_watcher(IconRecord& record) {
    record.registering = true;
    g_dbus_connection_call(record.bus.get(), record.watcher_owner.c_str(), kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", kItemPath), nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, watcher_call_bound(record), nullptr, on_register_answer,
                           new PendingCall{record.weak_from_this(), record.watcher_generation});
}

// Takes `owner` (empty: none) for the watcher, which knows nothing of the
// item yet; answers meant for the one before are dropped.
void follow_watcher(IconRecord& record, const std::string& owner) {
    record.watcher_known = true;
    record.watcher_owner = owner;
    ++record.watcher_generation;
    record.host = false;
    record.host_known = false;
    record.watcher_silences = 0;
    record.registering = false;
    record.refused = false;
    record.registered = false;
    record.retry_pending = false;
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    record.watcher_known = true;
    if (record.watcher_owner != owner) {
        follow_watcher(record, owner);
        ask_for_host(record);
    }
    reconcile(record);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    follow_watcher(record, "");
    reconcile(record);
}

// StatusNotifierHostRegistered or -Unregistered from the watcher.
void on_host_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*,
                    gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    if (record.watcher_owner.empty() || !sender || record.watcher_owner != sender) return;
    record.refused = false;
    ask_for_host(record);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    record.name_owned = true;
    reconcile(record);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    record.name_owned = false;
    record.registered = false;
    reconcile(record);
}

// Exports the item and starts following the watcher; false without a bus
// (the icon is then XEmbed only).
bool start_item(IconRecord& record) {
    GErrorPtr error;
    record.bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, GErrorOut(error)));
    if (!record.bus) return false;
    record.object_id = g_dbus_connection_register_object(record.bus.get(), kItemPath, item_node_info()->interfaces[0],
                                                         &kItemVTable, &record, nullptr, GErrorOut(error));
    if (!record.object_id) {
        record.bus.reset();
        return false;
    }
    // Without it the item names no menu to GNOME Shell either.
    record.menu_object_id = g_dbus_connection_register_object(
        record.bus.get(), kMenuPath, menu_node_info()->interfaces[0], &kMenuVTable, nullptr, nullptr, nullptr);
    static std::atomic<int> serial{0};
    record.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    record.own_id = g_bus_own_name_on_connection(record.bus.get(), record.bus_name.c_str(),
                                                 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired, on_name_lost,
                                                 &record, nullptr);
    const char* host_signals[] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
    for (int i = 0; i < 2; ++i)
        record.host_signal_ids[i] = g_dbus_connection_signal_subscribe(
            record.bus.get(), nullptr, kWatcherName, host_signals[i], kWatcherPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, &record, nullptr);
    record.gnome_shell_watch_id = g_bus_watch_name_on_connection(
        record.bus.get(), "org.gnome.Shell", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
            static_cast<IconRecord*>(data)->gnome_shell_owner = owner;
        },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<IconRecord*>(data)->gnome_shell_owner.clear(); },
        &record, nullptr);
    record.watch_id = g_bus_watch_name_on_connection(record.bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     on_watcher_appeared, on_watcher_vanished, &record, nullptr);
    return true;
}

void release_item(IconRecord& record) {
    if (!record.bus) return;
    // No callback runs after these; answers still on their way find the
    // record gone.
    if (record.watch_id) g_bus_unwatch_name(record.watch_id);
    if (record.gnome_shell_watch_id) g_bus_unwatch_name(record.gnome_shell_watch_id);
    record.gnome_shell_watch_id = 0;
    for (guint& id : record.host_signal_ids) {
        if (id) g_dbus_connection_signal_unsubscribe(record.bus.get(), id);
        id = 0;
    }
    if (record.own_id) g_bus_unown_name(record.own_id);
    if (record.object_id) g_dbus_connection_unregister_object(record.bus.get(), record.object_id);
    if (record.menu_object_id) g_dbus_connection_unregister_object(record.bus.get(), record.menu_object_id);
    record.menu_object_id = 0;
    record.watch_id = 0;
    record.own_id = 0;
    record.object_id = 0;
    record.bus.reset();
}

// ---- XEmbed ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

UnitRect status_icon_rect(GtkStatusIcon* icon) {
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr))
        return UnitRect{area.x, area.y, PixelUnit::Logical, area.width, area.height, PixelUnit::Logical};
    return pointer_rect();
}

MouseButton button_of(guint button) {
    switch (button) {
        case 1: return MouseButton::Left;
        case 2: return MouseButton::Middle;
        case 3: return MouseButton::Right;
        default: return MouseButton::Other;
    }
}

gboolean on_status_icon_button(GtkStatusIcon* icon, GdkEventButton* button, gpointer data) {
    auto keep = static_cast<IconRecord*>(data)->shared_from_this();
    using Toolkit = StatusIconClicks::Toolkit;
    Toolkit kind = Toolkit::Press;
    if (button->type == GDK_2BUTTON_PRESS) kind = Toolkit::DoublePress;
    if (button->type == GDK_3BUTTON_PRESS) kind = Toolkit::TriplePress;
    if (button->type == GDK_BUTTON_RELEASE) kind = Toolkit::Release;
    const auto counted = keep->clicks.classify(kind, button->button);
    StatusIconEvent event;
    event.kind = counted.kind;
    event.button = button_of(button->button);
    event.state = counted.state;
    event.rect = status_icon_rect(icon);
    deliver(*keep, event);
    return TRUE;
}

// The image nearest to `size` from above (GTK scales it down to fit), else
// the largest.
const Icon* image_for(const std::vector<Icon>& images, int size) {
    const Icon* best = nullptr;
    for (const Icon& icon : images) {
        if (!best) {
            best = &icon;
            continue;
        }
        const bool fits = icon.width >= size;
        const bool best_fits = best->width >= size;
        if (fits != best_fits ? fits : (fits ? icon.width < best->width : icon.width > best->width)) best = &icon;
    }
    return best;
}

void set_image_for_size(GtkStatusIcon* icon, const std::vector<Icon>& images, int size) {
    const Icon* image = image_for(images, size);
    if (!image) return;
    if (auto pixbuf = pixbuf_from_icon(*image)) gtk_status_icon_set_from_pixbuf(icon, pixbuf.get());
}

gboolean on_status_icon_size(GtkStatusIcon* icon, gint size, gpointer data) {
    set_image_for_size(icon, static_cast<IconRecord*>(data)->options.images, size);
    // GTK scales the image when it is larger than the tray's size.
    return FALSE;
}

void on_status_icon_embedded(GObject*, GParamSpec*, gpointer data) {
    auto keep = static_cast<IconRecord*>(data)->shared_from_this();
    reconcile(*keep);
}

void build_xembed(IconRecord& record) {
    // Visible from its creation on: it docks whenever a tray manager runs.
    // (No name is set: on an icon already shown, gtk_status_icon_set_name
    // unrealizes and shows its window again, which leaves the toolkit's
    // update freeze unbalanced and logs a critical once a tray embeds it.)
    record.status_icon = GRef<GtkStatusIcon>::adopt(gtk_status_icon_new());
    GtkStatusIcon* icon = record.status_icon.get();
    set_image_for_size(icon, record.options.images, gtk_status_icon_get_size(icon));
    gtk_status_icon_set_title(icon, record.options.title.c_str());
    gtk_status_icon_set_tooltip_text(icon, record.options.tooltip.c_str());
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_status_icon_button), &record);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_status_icon_button), &record);
    g_signal_connect(icon, "size-changed", G_CALLBACK(on_status_icon_size), &record);
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_status_icon_embedded), &record);
}

void release_xembed(IconRecord& record) {
    if (!record.status_icon) return;
    g_signal_handlers_disconnect_by_data(record.status_icon.get(), &record);
    gtk_status_icon_set_visible(record.status_icon.get(), FALSE);
    record.status_icon.reset();
}

bool xembed_embedded(const IconRecord& record) {
    return record.status_icon && gtk_status_icon_is_embedded(record.status_icon.get());
}

#pragma GCC diagnostic pop

// Brings the backends in line with what the bus has told so far, then tells
// the owner when the icon's being shown has changed.
void reconcile(IconRecord& record) {
    auto keep = record.shared_from_this();
    const bool item_possible = !record.watcher_owner.empty() && record.host && !record.refused;
    if (item_possible && record.name_owned && !record.registered && !record.registering && !record.retry_pending)
        register_with_watcher(record);
    // Until the watcher's name has been looked up, and while a watcher has
    // not said whether it has a host, nothing is built, so that a tray with a
    // watcher never sees the XEmbed icon come and go.
    const bool watcher_settled =
        record.watcher_known && (record.watcher_owner.empty() || record.refused || record.host_known);
    const bool want_xembed = !item_possible && (watcher_settled || !record.bus);
    if (want_xembed && !record.status_icon) build_xembed(record);
    if (!want_xembed) release_xembed(record);

    StatusIconPresence now;
    now.shown = record.registered || xembed_embedded(record);
    now.backend = record.registered ? StatusIconBackend::StatusNotifierItem : StatusIconBackend::XEmbed;
    const bool changed = now.shown != record.told.shown || (now.shown && now.backend != record.told.backend);
    if (!changed) return;
    record.told = now;
    if (!record.options.on_presence) return;
    try {
        record.options.on_presence(now);
    } catch (...) {
        // As for events: nothing unwinds through the toolkit.
    }
}

}  // namespace

StatusIconClicks::Kind StatusIconClicks::classify(Toolkit event, unsigned button) {
    switch (event) {
        case Toolkit::Press:
            return {StatusIconEventKind::Click, ButtonState::Pressed};
        case Toolkit::DoublePress:
        case Toolkit::TriplePress:
            multi_press_ = button;
            return {StatusIconEventKind::DoubleClick, ButtonState::Pressed};
        case Toolkit::Release:
            if (multi_press_ == button) {
                multi_press_.reset();
                return {StatusIconEventKind::DoubleClick, ButtonState::Released};
            }
            return {StatusIconEventKind::Click, ButtonState::Released};
    }
    return {StatusIconEventKind::Click, ButtonState::Released};
}

Status build_status_icon(StatusIconOptions options) {
    return async::MainThread::invoke([options = std::move(options)]() mutable -> Status {
        if (options.id.empty()) return make_error("status icon id must not be empty");
        if (registry().count(options.id)) return make_error("a status icon " + options.id + " already exists");
        if (options.images.empty()) return make_error("the status icon image is empty");
        auto record = std::make_shared<IconRecord>();
        record->options = std::move(options);
        const std::string id = record->options.id;
        registry().emplace(id, record);
        // Without a bus the XEmbed icon is built at once; otherwise the
        // watcher's first answer decides.
        if (!start_item(*record)) reconcile(*record);
        return ok_status();
    });
}

bool status_icon_exists(const std::string& id) {
    auto found = async::MainThread::invoke([&id] { return registry().count(id) > 0; });
    return found && *found;
}

bool status_icon_shown(const std::string& id) {
    auto shown = async::MainThread::invoke([&id] {
        auto it = registry().find(id);
        return it != registry().end() && it->second->told.shown;
    });
    return shown && *shown;
}

void remove_status_icon(const std::string& id) {
    (void)async::MainThread::invoke([&id] {
        auto it = registry().find(id);
        if (it == registry().end()) return;
        auto record = it->second;
        registry().erase(it);
        release_item(*record);
        release_xembed(*record);
    });
}

}  // namespace platform::shell
