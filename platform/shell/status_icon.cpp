#include "platform/shell/status_icon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <utility>

#include "platform/async/main_thread.h"
#include "platform/core/glib_ptr.h"
#include "platform/shell/app_core.h"

namespace platform::shell {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Every bus call made on the main thread has this bound.
constexpr int kBusCallTimeoutMs = 1000;

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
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

struct IconRecord {
    StatusIconOptions options;
    StatusIconBackend backend = StatusIconBackend::XEmbed;
    // StatusNotifierItem
    GRef<GDBusConnection> bus;
    std::string bus_name;
    guint object_id = 0;
    guint watch_id = 0;
    std::string watcher_owner;
    // XEmbed
    GRef<GtkStatusIcon> status_icon;
};

// Main thread only.
std::map<std::string, std::unique_ptr<IconRecord>>& registry() {
    static auto* icons = new std::map<std::string, std::unique_ptr<IconRecord>>();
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

// ---- StatusNotifierItem ----

GVariant* pixmap_variant(const Icon& icon) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    if (icon.width > 0 && icon.height > 0) {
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

GVariant* get_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError** error, gpointer data) {
    const auto& record = *static_cast<IconRecord*>(data);
    const auto& o = record.options;
    const std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(o.id.c_str());
    if (property == "Title") return g_variant_new_string(o.title.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconName" || property == "OverlayIconName" || property == "AttentionIconName")
        return g_variant_new_string("");
    if (property == "IconPixmap") return pixmap_variant(o.image);
    if (property == "ToolTip") {
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
        return g_variant_new("(sa(iiay)ss)", "", &none, o.tooltip.c_str(), "");
    }
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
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
    StatusIconEvent event;
    event.kind = StatusIconEventKind::Click;
    event.button = name == "Activate" ? MouseButton::Left : MouseButton::Right;
    event.state = ButtonState::Released;
    // Some hosts send no point at all.
    event.rect = (x == 0 && y == 0) ? pointer_rect() : UnitRect{x, y, PixelUnit::Physical, 0, 0, PixelUnit::Physical};
    // The record may be removed by the handler: look it up by id again.
    const std::string id = static_cast<IconRecord*>(data)->options.id;
    auto found = registry().find(id);
    if (found != registry().end()) deliver(*found->second, event);
}

const GDBusInterfaceVTable kItemVTable = {on_item_method, get_item_property, nullptr, {}};

GDBusNodeInfo* item_node_info() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    return info;
}

Result<GVariantPtr> call_sync(GDBusConnection* bus, const char* destination, const char* path, const char* iface,
                              const char* method, GVariant* parameters, const char* reply_type) {
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, iface, method, parameters,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallTimeoutMs, nullptr,
                                                  GErrorOut(error));
    if (!reply) return make_error(error_text(error));
    return GVariantPtr(reply);
}

bool watcher_has_host(GDBusConnection* bus) {
    auto reply = call_sync(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), "(v)");
    if (!reply) return false;
    GVariant* boxed = nullptr;
    g_variant_get(reply->get(), "(v)", &boxed);
    GVariantPtr value(boxed);
    return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

void register_with_watcher_async(IconRecord& record) {
    g_dbus_connection_call(record.bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", record.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kBusCallTimeoutMs, nullptr, nullptr, nullptr);
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto& record = *static_cast<IconRecord*>(data);
    // A new owner is a restarted watcher, which knows no items yet.
    if (record.watcher_owner != owner) {
        const bool first = record.watcher_owner.empty();
        record.watcher_owner = owner;
        if (!first) register_with_watcher_async(record);
    }
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<IconRecord*>(data)->watcher_owner = "-";
}

void release_item(IconRecord& record) {
    if (!record.bus) return;
    if (record.watch_id) g_bus_unwatch_name(record.watch_id);
    if (record.object_id) g_dbus_connection_unregister_object(record.bus.get(), record.object_id);
    if (!record.bus_name.empty())
        g_dbus_connection_call(record.bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", record.bus_name.c_str()),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, nullptr, nullptr);
    record.watch_id = 0;
    record.object_id = 0;
    record.bus_name.clear();
}

// Fails when there is no watcher with a host: the caller falls back.
Status build_item(IconRecord& record) {
    GErrorPtr error;
    record.bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, GErrorOut(error)));
    if (!record.bus) return make_error("no session bus: " + error_text(error));
    if (!watcher_has_host(record.bus.get())) return make_error("no status notifier host");

    static std::atomic<int> serial{0};
    record.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    auto owned = TRY(call_sync(record.bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", record.bus_name.c_str(), 4u),
                               "(u)"));
    guint32 answer = 0;
    g_variant_get(owned.get(), "(u)", &answer);
    if (answer != 1) {
        record.bus_name.clear();
        return make_error("status notifier bus name is taken");
    }
    record.object_id = g_dbus_connection_register_object(record.bus.get(), kItemPath, item_node_info()->interfaces[0],
                                                         &kItemVTable, &record, nullptr, GErrorOut(error));
    if (!record.object_id) return make_error("cannot export the status notifier item: " + error_text(error));
    TRY(call_sync(record.bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                  g_variant_new("(s)", record.bus_name.c_str()), nullptr));
    record.watch_id = g_bus_watch_name_on_connection(record.bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     on_watcher_appeared, on_watcher_vanished, &record, nullptr);
    return ok_status();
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
    auto& record = *static_cast<IconRecord*>(data);
    StatusIconEvent event;
    event.kind = button->type == GDK_2BUTTON_PRESS || button->type == GDK_3BUTTON_PRESS
                     ? StatusIconEventKind::DoubleClick
                     : StatusIconEventKind::Click;
    event.button = button_of(button->button);
    event.state = button->type == GDK_BUTTON_RELEASE ? ButtonState::Released : ButtonState::Pressed;
    event.rect = status_icon_rect(icon);
    deliver(record, event);
    return TRUE;
}

Status build_xembed(IconRecord& record) {
    auto pixbuf = pixbuf_from_icon(record.options.image);
    if (!pixbuf) return make_error("the status icon image is empty");
    record.status_icon = GRef<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
    if (!record.status_icon) return make_error("cannot create the status icon");
    GtkStatusIcon* icon = record.status_icon.get();
    gtk_status_icon_set_name(icon, record.options.id.c_str());
    gtk_status_icon_set_title(icon, record.options.title.c_str());
    gtk_status_icon_set_tooltip_text(icon, record.options.tooltip.c_str());
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_status_icon_button), &record);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_status_icon_button), &record);
    gtk_status_icon_set_visible(icon, TRUE);
    return ok_status();
}

void release_xembed(IconRecord& record) {
    if (!record.status_icon) return;
    g_signal_handlers_disconnect_by_data(record.status_icon.get(), &record);
    gtk_status_icon_set_visible(record.status_icon.get(), FALSE);
    record.status_icon.reset();
}

#pragma GCC diagnostic pop

}  // namespace

Status build_status_icon(StatusIconOptions options) {
    return async::MainThread::invoke([options = std::move(options)]() mutable -> Status {
        if (options.id.empty()) return make_error("status icon id must not be empty");
        if (registry().count(options.id)) return make_error("a status icon " + options.id + " already exists");
        auto record = std::make_unique<IconRecord>();
        record->options = std::move(options);
        if (build_item(*record)) {
            record->backend = StatusIconBackend::StatusNotifierItem;
        } else {
            release_item(*record);
            record->bus.reset();
            TRY_STATUS(build_xembed(*record));
            record->backend = StatusIconBackend::XEmbed;
        }
        const std::string id = record->options.id;
        registry().emplace(id, std::move(record));
        return ok_status();
    });
}

bool status_icon_exists(const std::string& id) {
    auto found = async::MainThread::invoke([&id] { return registry().count(id) > 0; });
    return found && *found;
}

std::optional<StatusIconBackend> status_icon_backend(const std::string& id) {
    auto found = async::MainThread::invoke([&id]() -> std::optional<StatusIconBackend> {
        auto it = registry().find(id);
        if (it == registry().end()) return std::nullopt;
        return it->second->backend;
    });
    return found ? *found : std::nullopt;
}

void remove_status_icon(const std::string& id) {
    (void)async::MainThread::invoke([&id] {
        auto it = registry().find(id);
        if (it == registry().end()) return;
        release_item(*it->second);
        release_xembed(*it->second);
        registry().erase(it);
    });
}

}  // namespace platform::shell
