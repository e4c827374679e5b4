#pragma once
// A stand-in notification server on the session bus of the test: it owns
// org.freedesktop.Notifications, lists the capabilities it is given and
// records every Notify. It answers while the test drives the default main
// context (test_support::pump_until).

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/core/glib_ptr.h"
#include "tests/support/main_loop.h"

namespace test_support {

struct NotifyCall {
    std::string app_name;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::map<std::string, std::string> hints;  // string hints only
};

inline const char* kNotificationsIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "</interface></node>";

// The stand-in server: lists the capabilities it is given and records Notify.
class StandInServer {
public:
    StandInServer() {
        bus_ = platform::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        EXPECT_TRUE(bus_);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationsIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/Notifications",
                                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        owner_ = g_bus_own_name_on_connection(
            bus_.get(), "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<StandInServer*>(self)->owned_ = true; },
            nullptr, this, nullptr);
        EXPECT_TRUE(pump_until([this] { return owned_; }, std::chrono::seconds(10)));
    }
    ~StandInServer() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(bus_.get(), registration_);
    }

    std::vector<std::string> capabilities{"body"};
    std::vector<NotifyCall> calls;
    unsigned next_id = 41;

private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<StandInServer*>(data);
        if (g_strcmp0(method, "GetCapabilities") == 0) {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
            for (const auto& c : self->capabilities) g_variant_builder_add(&list, "s", c.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
            return;
        }
        NotifyCall call;
        platform::GVariantPtr app(g_variant_get_child_value(parameters, 0));
        platform::GVariantPtr icon(g_variant_get_child_value(parameters, 2));
        platform::GVariantPtr summary(g_variant_get_child_value(parameters, 3));
        platform::GVariantPtr body(g_variant_get_child_value(parameters, 4));
        platform::GVariantPtr hints(g_variant_get_child_value(parameters, 6));
        call.app_name = g_variant_get_string(app.get(), nullptr);
        call.app_icon = g_variant_get_string(icon.get(), nullptr);
        call.summary = g_variant_get_string(summary.get(), nullptr);
        call.body = g_variant_get_string(body.get(), nullptr);
        for (gsize i = 0; i < g_variant_n_children(hints.get()); ++i) {
            const gchar* key = nullptr;
            GVariant* raw = nullptr;
            g_variant_get_child(hints.get(), i, "{&sv}", &key, &raw);
            platform::GVariantPtr value(raw);
            call.hints[key] = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)
                                  ? g_variant_get_string(value.get(), nullptr)
                                  : "<" + std::string(g_variant_get_type_string(value.get())) + ">";
        }
        self->calls.push_back(std::move(call));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", self->next_id++));
    }

    platform::GRef<GDBusConnection> bus_;
    guint registration_ = 0;
    guint owner_ = 0;
    bool owned_ = false;
};

}  // namespace test_support
