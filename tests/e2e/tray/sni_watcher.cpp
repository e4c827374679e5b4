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
// does (the item is reset, which fails there).
//
//   sni_watcher FILE [--no-host | --host-after MS | --late-first-answer[-kept] MS]
//   runs until SIGTERM or SIGINT

#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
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

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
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

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
    const std::string name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(has_host);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    std::vector<const gchar*> listed;
    for (const auto& item : kept_items) listed.push_back(item.c_str());
    return g_variant_new_strv(listed.data(), static_cast<gssize>(listed.size()));
}

const GDBusInterfaceVTable kVTable = {on_method, on_get, nullptr, {}};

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
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVTable, nullptr, nullptr,
                                      nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    // Readiness: the test waits for this line.
    std::printf("watcher ready\n");
    std::fflush(stdout);
}

gboolean on_signal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--no-host | --host-after MS | --late-first-answer[-kept] MS]\n", argv[0]);
        return 2;
    }
    out_file = argv[1];
    const std::string option = argc > 2 ? argv[2] : "";
    late_answer_kept = option == "--late-first-answer-kept";
    const bool late_answer = option == "--late-first-answer" || late_answer_kept;
    has_host = option.empty() || late_answer;
    if (late_answer && argc > 3) late_first_answer_ms = static_cast<guint>(std::stoul(argv[3]));
    if (option == "--host-after" && argc > 3)
        g_timeout_add(static_cast<guint>(std::stoul(argv[3])), on_host_arrives, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_signal, loop);
    g_unix_signal_add(SIGINT, on_signal, loop);
    guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 on_bus, on_name, nullptr, info, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(info);
    return 0;
}
