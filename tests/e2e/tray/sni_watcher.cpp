// A stand-in StatusNotifierWatcher with a host, for the tray's end-to-end
// tests: owns org.kde.StatusNotifierWatcher on the session bus, answers
// IsStatusNotifierHostRegistered (true, or false with --no-host) and writes
// the bus name of every item that registers, a line each, to FILE. With
// --host-after MS it starts without a host and gains one MS milliseconds
// later, announced by StatusNotifierHostRegistered as a real host does.
// With --late-first-answer MS the first registration is answered only MS
// milliseconds later and is not kept, as a watcher busy at login may do.
// With --late-first-answer-kept MS it is kept and listed at once but answered
// MS milliseconds later, as GNOME Shell's watcher does until its start-up is
// over; a second registration of a kept item then drops it, as that watcher
// does (the item is reset, which fails there). With --host-answered-after MS
// it has a host, but a caller's first question whether it has one, and any
// the caller asks in the MS milliseconds after it, is answered only MS
// milliseconds after that first question, as a watcher in a shell still
// starting up may do. With --host-answers-late MS every such question is
// answered MS milliseconds after it is asked, as a watcher in a shell busy on
// a loaded machine may do.
//
// With --host-only it is no watcher but a stand-in host, as plasmashell is
// beside kded's watcher: it owns org.kde.StatusNotifierHost-PID and
// registers that name with the watcher; FILE is not written.
//
//   sni_watcher FILE [--no-host | --host-after MS | --late-first-answer[-kept] MS | --host-answered-after MS |
//                     --host-answers-late MS | --host-only]
//   runs until SIGTERM or SIGINT

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

std::string out_file;
bool has_host = true;
GDBusConnection* connection = nullptr;
// The delay of the first registration's answer; none: answered at once.
guint late_first_answer_ms = 0;
bool late_answer_kept = false;
bool first_answered = false;
std::vector<std::string> kept_items;
// The host question is held: its delay, and for each caller the time on the
// monotonic clock until which that caller's questions are held.
gint64 host_answer_delay_us = 0;
std::map<std::string, gint64> host_answers_from;
// With --host-answers-late: each host question waits the delay from its own arrival.
bool every_host_answer_late = false;

void write_line(const std::string& line) {
    if (FILE* f = std::fopen(out_file.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

gboolean answer_late(gpointer invocation) {
    g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(invocation), nullptr);
    return G_SOURCE_REMOVE;
}

GVariant* property(const std::string& name);

gboolean answer_host_late(gpointer invocation) {
    g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(invocation),
                                          g_variant_new("(v)", property("IsStatusNotifierHostRegistered")));
    return G_SOURCE_REMOVE;
}

// The properties' own calls, for a watcher that holds some answers back.
void on_properties_call(const gchar* sender, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation) {
    const std::string name = method;
    if (name == "GetAll") {
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
        for (const char* each : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
            g_variant_builder_add(&all, "{sv}", each, property(each));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
        return;
    }
    if (name != "Get") {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "read only");
        return;
    }
    const gchar* wanted = nullptr;
    g_variant_get(parameters, "(&s&s)", nullptr, &wanted);
    const std::string asked = wanted;
    const gint64 now = g_get_monotonic_time();
    if (asked == "IsStatusNotifierHostRegistered" && every_host_answer_late) {
        g_timeout_add(static_cast<guint>(host_answer_delay_us / 1000), answer_host_late, invocation);
        return;
    }
    if (asked == "IsStatusNotifierHostRegistered" && host_answer_delay_us > 0) {
        const gint64 from = host_answers_from.try_emplace(sender, now + host_answer_delay_us).first->second;
        if (now < from) {
            g_timeout_add(static_cast<guint>((from - now) / 1000 + 1), answer_host_late, invocation);
            return;
        }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", property(asked)));
}

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(interface) == "org.freedesktop.DBus.Properties") {
        on_properties_call(sender, method, parameters, invocation);
        return;
    }
    if (std::string(method) != "RegisterStatusNotifierItem") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // A service given as a path names the sender's object.
    const bool by_path = service && service[0] == '/';
    const std::string name = by_path ? sender : service;
    // Listed as a KDE watcher lists it: bus name and object path.
    const std::string listed = name + (by_path ? service : "/StatusNotifierItem");
    const auto kept = std::find(kept_items.begin(), kept_items.end(), listed);
    if (late_answer_kept && kept != kept_items.end()) {
        kept_items.erase(kept);
        write_line("dropped " + name);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (late_first_answer_ms > 0 && !first_answered) {
        first_answered = true;
        if (late_answer_kept) {
            kept_items.push_back(listed);
            write_line(name);
        }
        g_timeout_add(late_first_answer_ms, answer_late, invocation);
        return;
    }
    if (late_answer_kept) kept_items.push_back(listed);
    write_line(name);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* property(const std::string& name) {
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(has_host);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    std::vector<const gchar*> listed;
    for (const auto& item : kept_items) listed.push_back(item.c_str());
    return g_variant_new_strv(listed.data(), static_cast<gssize>(listed.size()));
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                 gpointer) {
    return property(name);
}

const GDBusInterfaceVTable kVTable = {on_method, on_get, nullptr, {}};
// Without a getter the bus hands the property calls to on_method, which may
// answer them later.
const GDBusInterfaceVTable kHoldingVTable = {on_method, nullptr, nullptr, {}};
bool holding = false;

gboolean on_host_arrives(gpointer) {
    has_host = true;
    if (connection)
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierHostRegistered", nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
    connection = bus;
    auto* info = static_cast<GDBusNodeInfo*>(data);
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0],
                                      holding ? &kHoldingVTable : &kVTable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    // Readiness: the test waits for this line.
    std::printf("watcher ready\n");
    std::fflush(stdout);
}

void on_host_name(GDBusConnection* bus, const gchar* name, gpointer) {
    g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost", g_variant_new("(s)", name),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr, nullptr);
    std::printf("host ready\n");
    std::fflush(stdout);
}

gboolean on_signal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s FILE [--no-host | --host-after MS | --late-first-answer[-kept] MS | "
                     "--host-answered-after MS | --host-answers-late MS | --host-only]\n",
                     argv[0]);
        return 2;
    }
    out_file = argv[1];
    const std::string option = argc > 2 ? argv[2] : "";
    late_answer_kept = option == "--late-first-answer-kept";
    const bool late_answer = option == "--late-first-answer" || late_answer_kept;
    every_host_answer_late = option == "--host-answers-late";
    holding = option == "--host-answered-after" || every_host_answer_late;
    has_host = option.empty() || late_answer || holding;
    if (holding && argc > 3) host_answer_delay_us = std::stoll(argv[3]) * 1000;
    if (late_answer && argc > 3) late_first_answer_ms = static_cast<guint>(std::stoul(argv[3]));
    if (option == "--host-after" && argc > 3)
        g_timeout_add(static_cast<guint>(std::stoul(argv[3])), on_host_arrives, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_signal, loop);
    g_unix_signal_add(SIGINT, on_signal, loop);
    const std::string host_name = "org.kde.StatusNotifierHost-" + std::to_string(getpid());
    guint owner = option == "--host-only"
                      ? g_bus_own_name(G_BUS_TYPE_SESSION, host_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                       on_host_name, nullptr, nullptr, nullptr)
                      : g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                       G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, nullptr, info, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(info);
    return 0;
}
