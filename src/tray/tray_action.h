#pragma once
// Tray actions and their ids: every link of the tray panel names
// what it does by an action id, which the tray page's request handler turns
// back into a TrayAction when the link is followed. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/tray/tray_status.h"

namespace lumovane {

// The fixed ids (exact, case-sensitive).
namespace tray_action_ids {
inline constexpr std::string_view kShow = "tray.action.show";
inline constexpr std::string_view kOpenConnections = "tray.action.open-connections";
inline constexpr std::string_view kConnectionsOverflow = "tray.action.connections-overflow";
inline constexpr std::string_view kOpenProxy = "tray.action.open-proxy";
inline constexpr std::string_view kProxyOverflow = "tray.action.proxy-overflow";
inline constexpr std::string_view kOpenMonitor = "tray.action.open-monitor";
inline constexpr std::string_view kRuntimeWarning = "tray.action.runtime-warning";
inline constexpr std::string_view kOpenRuntimeSettings = "tray.action.open-runtime-settings";
inline constexpr std::string_view kQuit = "tray.action.quit";
// Prefixes of the ids of one connection or one proxy.
inline constexpr std::string_view kConnectionPrefix = "tray.action.connection.";
inline constexpr std::string_view kProxyPrefix = "tray.action.proxy.";
}  // namespace tray_action_ids

// One action that a link can ask for. Only Connection uses broker_name and
// client_id, only Proxy uses proxy_name; the factories leave the others empty.
struct TrayAction {
    enum class Kind : std::uint8_t {
        Show,
        OpenConnections,
        OpenProxy,
        OpenMonitor,
        OpenRuntimeSettings,
        Connection,
        Proxy,
        Quit,
    };
    Kind kind = Kind::Show;
    std::string broker_name;
    std::string client_id;
    std::string proxy_name;

    static TrayAction of(Kind kind) { return TrayAction{kind, {}, {}, {}}; }
    static TrayAction connection(std::string broker_name, std::string client_id) {
        return TrayAction{Kind::Connection, std::move(broker_name), std::move(client_id), {}};
    }
    static TrayAction proxy(std::string proxy_name) {
        return TrayAction{Kind::Proxy, {}, {}, std::move(proxy_name)};
    }
    friend bool operator==(const TrayAction&, const TrayAction&) = default;
};

// An even number of hexadecimal digits (either case; each pair read as Rust's
// u8::from_str_radix reads it, so "+f" is 15) whose bytes are valid UTF-8;
// anything else gives none.
std::optional<std::string> hex_decode_utf8(std::string_view hex);

// "tray.action.connection." + hex(broker_name) + "." + hex(client_id).
std::string connection_action_id(const TrayConnectionItem& item);
std::string connection_action_id(std::string_view broker_name, std::string_view client_id);
// "tray.action.proxy." + hex(proxy_name).
std::string proxy_action_id(std::string_view proxy_name);

// The id that the shell writes for an action: the canonical one of its
// kind (the overflow and warning ids are aliases that parse to the same
// actions, so they are never produced here).
std::string tray_action_id(const TrayAction& action);

// The action of an id, compared byte for byte on the whole id; none for an
// id that is not one of the table's or does not decode.
std::optional<TrayAction> parse_tray_action_id(std::string_view id);

}  // namespace lumovane
