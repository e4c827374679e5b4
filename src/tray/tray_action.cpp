/*
 * Translates tray actions into text ids and back. Fixed actions have constant ids, while
 * connections and proxies carry their names inside the id as hex, so that no character of a name
 * can be taken for a separator. Parsing tries the fixed ids first and then the two prefixes, and
 * gives nothing for an unknown id or a malformed name. Several fixed ids share a kind, so a parsed
 * action written back may give a different id.
 */
#include "src/tray/tray_action.h"

#include <array>
#include <utility>

#include "platform/core/hex.h"
#include "platform/core/utf8.h"

namespace lumovane {
namespace {

namespace ids = tray_action_ids;
using Kind = TrayAction::Kind;

// The exact ids, in the order the panel knows them.
constexpr std::array<std::pair<std::string_view, Kind>, 9> kFixedIds = {{
    {ids::kShow, Kind::Show},
    {ids::kOpenConnections, Kind::OpenConnections},
    {ids::kConnectionsOverflow, Kind::OpenConnections},
    {ids::kOpenProxy, Kind::OpenProxy},
    {ids::kProxyOverflow, Kind::OpenProxy},
    {ids::kOpenMonitor, Kind::OpenMonitor},
    {ids::kRuntimeWarning, Kind::OpenMonitor},
    {ids::kOpenRuntimeSettings, Kind::OpenRuntimeSettings},
    {ids::kQuit, Kind::Quit},
}};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pair as u8::from_str_radix(pair, 16) reads it: an optional leading
// "+" and then one or two digits.
std::optional<unsigned char> read_hex_pair(char first, char second) {
    // The second character must be a digit in both forms, so it is checked before the forms part.
    const int low = hex_digit(second);
    if (low < 0) return std::nullopt;
    // "+a" reads as 10, a signed number of one digit.
    if (first == '+') return static_cast<unsigned char>(low);
    const int high = hex_digit(first);
    if (high < 0) return std::nullopt;
    // '4' and '1' give 4 * 16 + 1 = 65, the byte of "A".
    return static_cast<unsigned char>(high * 16 + low);
}

}  // namespace

std::optional<std::string> hex_decode_utf8(std::string_view hex) {
    // An even length also ensures that hex[i + 1] exists in the loop.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto byte = read_hex_pair(hex[i], hex[i + 1]);
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<char>(*byte));
    }
    // The check waits for the whole text because a character may span several pairs: "c3a9" is one
    // valid character, "c3" alone is not.
    if (!platform::utf8::is_valid(bytes)) return std::nullopt;
    return bytes;
}

// Broker "a" and client "b" give the prefix followed by "61.62". Hex digits contain no dot, so the
// first dot after the prefix is the boundary even when a name has dots itself.
std::string connection_action_id(std::string_view broker_name, std::string_view client_id) {
    std::string id(ids::kConnectionPrefix);
    id += platform::hex_of_bytes(broker_name);
    id += '.';
    id += platform::hex_of_bytes(client_id);
    return id;
}

std::string connection_action_id(const TrayConnectionItem& item) {
    return connection_action_id(item.broker_name, item.client_id);
}

std::string proxy_action_id(std::string_view proxy_name) {
    std::string id(ids::kProxyPrefix);
    id += platform::hex_of_bytes(proxy_name);
    return id;
}

// A kind with several ids gets its main one: OpenMonitor is written as kOpenMonitor even if it was
// parsed from kRuntimeWarning.
std::string tray_action_id(const TrayAction& action) {
    switch (action.kind) {
        case Kind::Show: return std::string(ids::kShow);
        case Kind::OpenConnections: return std::string(ids::kOpenConnections);
        case Kind::OpenProxy: return std::string(ids::kOpenProxy);
        case Kind::OpenMonitor: return std::string(ids::kOpenMonitor);
        case Kind::OpenRuntimeSettings: return std::string(ids::kOpenRuntimeSettings);
        case Kind::Connection: return connection_action_id(action.broker_name, action.client_id);
        case Kind::Proxy: return proxy_action_id(action.proxy_name);
        case Kind::Quit: return std::string(ids::kQuit);
    }
    return std::string(ids::kShow);  // not reached: every kind is handled above
}

std::optional<TrayAction> parse_tray_action_id(std::string_view id) {
    for (const auto& [fixed, kind] : kFixedIds) {
        if (id == fixed) return TrayAction::of(kind);
    }
    if (id.starts_with(ids::kConnectionPrefix)) {
        const std::string_view rest = id.substr(ids::kConnectionPrefix.size());
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        auto broker = hex_decode_utf8(rest.substr(0, dot));
        if (!broker) return std::nullopt;
        // A second dot would end up in this part and fail as a character that is not hex.
        auto client = hex_decode_utf8(rest.substr(dot + 1));
        if (!client) return std::nullopt;
        return TrayAction::connection(std::move(*broker), std::move(*client));
    }
    if (id.starts_with(ids::kProxyPrefix)) {
        // The name is all that follows the prefix, so a dot in it is refused too.
        auto name = hex_decode_utf8(id.substr(ids::kProxyPrefix.size()));
        if (!name) return std::nullopt;
        return TrayAction::proxy(std::move(*name));
    }
    return std::nullopt;
}

}  // namespace lumovane
