#pragma once
// A second launch's hand-over made directly on the session bus, as any bus
// client can with arguments far larger than a command line carries (each
// argument of one stops at 128 KiB, all together at ARG_MAX).

#include <gio/gio.h>

#include <string>
#include <vector>

namespace test_support {

// Calls ExecuteCallback of the single-instance primary with `argv` and
// `cwd`, waiting at most `limit_ms`. The D-Bus error name of the reply, ""
// for a plain one.
inline std::string call_hand_over(const std::string& bus_name, const std::string& object_path,
                                  const std::vector<std::string>& argv, const std::string& cwd, int limit_ms) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string text = "no session bus: " + std::string(error->message);
        g_error_free(error);
        return text;
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& argument : argv) g_variant_builder_add(&list, "s", argument.c_str());
    GVariant* reply = g_dbus_connection_call_sync(bus, bus_name.c_str(), object_path.c_str(), "org.SingleInstance.DBus",
                                                  "ExecuteCallback", g_variant_new("(ass)", &list, cwd.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, limit_ms, nullptr, &error);
    std::string name;
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
        char* remote = g_dbus_error_get_remote_error(error);
        name = remote != nullptr ? remote : error->message;
        g_free(remote);
        g_error_free(error);
    }
    g_object_unref(bus);
    return name;
}

// Whether `bus_name` has an owner on the session bus (false when the bus
// cannot say).
inline bool name_has_owner(const std::string& bus_name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

}  // namespace test_support
