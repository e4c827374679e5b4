/*
 * Finds out over the session bus whether a name has an owner and sends that owner this launch's
 * arguments and working directory. hand_over_if_owned runs the whole sequence on one private
 * connection: connect, ask the daemon, call the owner, close. hand_over works on a connection its
 * caller already holds and leaves it open. The bus calls are synchronous and block the calling
 * thread.
 */
#include "platform/services/instance_hand_over.h"

#include <unistd.h>

#include <cerrno>

#include "platform/core/utf8.h"

namespace platform::services {

std::string object_path_for_bus_name(std::string_view bus_name) {
    std::string path = "/";
    for (char c : bus_name) {
        // Object paths do not allow hyphens, though bus names do: "org.my-app.Main" becomes
        // "/org/my_app/Main".
        path += c == '.' ? '/' : c == '-' ? '_' : c;
    }
    return path;
}

std::string object_path_of(const SingleInstanceNames& names) {
    return names.object_path.empty() ? object_path_for_bus_name(names.bus_name) : names.object_path;
}

std::string current_working_directory_text() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) break;
        // Only ERANGE, a buffer too small, is worth another try. The size doubles from 256 and is
        // tested before doubling, so 2^21 bytes is the last size tried.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "";
        buffer.resize(buffer.size() * 2);
    }
    // Cut at the terminator before validating: given an explicit length, g_utf8_validate rejects
    // the zero bytes that fill the rest.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    if (!g_utf8_validate(buffer.data(), static_cast<gssize>(buffer.size()), nullptr)) return "";
    return buffer;
}

GRef<GDBusConnection> connect_private_session_bus() {
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!address) return {};
    return GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
}

GVariantPtr call_bus_daemon(GDBusConnection* connection, const char* method, GVariant* args,
                            const GVariantType* reply_type) {
    return GVariantPtr(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, args, reply_type,
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
}

std::optional<std::string> hand_over(GDBusConnection* connection, const SingleInstanceNames& names,
                                     const std::vector<std::string>& arguments) {
    GVariantBuilder argv;
    g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
    for (const auto& argument : arguments) {
        // D-Bus strings must be UTF-8; a byte-string argument is passed on with
        // its invalid sequences replaced rather than dropped.
        g_variant_builder_add(&argv, "s", utf8::make_valid(argument).c_str());
    }
    const std::string cwd = current_working_directory_text();
    const std::string object_path = object_path_of(names);
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_sync(connection, names.bus_name.c_str(), object_path.c_str(),
                                                  names.interface_name.c_str(), names.method.c_str(),
                                                  g_variant_new("(ass)", &argv, cwd.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, GErrorOut(error)));
    if (reply || !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED)) return std::nullopt;
    // GDBus puts the remote error's name before the text;
    // "GDBus.Error:org.freedesktop.DBus.Error.LimitsExceeded: too big" is cut to "too big".
    g_dbus_error_strip_remote_error(error.get());
    return std::string(error->message);
}

HandOverResult hand_over_if_owned(const SingleInstanceNames& names, const std::vector<std::string>& arguments) {
    auto connection = connect_private_session_bus();
    if (!connection) return {};
    GVariantPtr reply = call_bus_daemon(connection.get(), "NameHasOwner", g_variant_new("(s)", names.bus_name.c_str()),
                                        G_VARIANT_TYPE("(b)"));
    gboolean owned = FALSE;
    // Without a reply owned stays FALSE, so a failed query ends as NoOwner.
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    HandOverResult result;
    if (owned) {
        // The owner may vanish after the query; the call then fails without a refusal and the
        // outcome is still HandedOver.
        auto refusal = hand_over(connection.get(), names, arguments);
        result.outcome = refusal ? HandOverOutcome::Refused : HandOverOutcome::HandedOver;
        if (refusal) result.refusal = std::move(*refusal);
    }
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return result;
}

}  // namespace platform::services
