#pragma once
// What the tray tests build their snapshots and documents from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/json_writer.h"
#include "src/tray/tray_status.h"
#include "src/tray/tray_texts.h"

namespace lumovane::tray_test {

inline constexpr std::array<Locale, 9> kAllLocales = {Locale::En, Locale::Zh, Locale::Ja, Locale::Ko, Locale::De,
                                                      Locale::Es, Locale::PtBr, Locale::Fr, Locale::It};

inline bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

inline TrayConnectionItem connection(std::string broker, std::string client, bool enabled, std::string status) {
    TrayConnectionItem item;
    item.broker_name = std::move(broker);
    item.client_id = std::move(client);
    item.enabled = enabled;
    item.status = std::move(status);
    return item;
}

inline TrayProxyItem proxy(std::string name, std::string listen, std::string upstream, bool running,
                           std::string status, std::size_t clients) {
    return TrayProxyItem{std::move(name), std::move(listen), std::move(upstream), true, running, std::move(status),
                         clients};
}

// The snapshot as the runtime sends it, every item listed (the counts that
// decoding keeps of them are not fields of the document).
inline std::string runtime_document(const TrayStatusSnapshot& s) {
    platform::json::Writer w(platform::json::Style::Compact);
    const auto text = [&w](std::string_view key, std::string_view value) {
        w.key(key);
        w.string(value);
    };
    const auto flag = [&w](std::string_view key, std::optional<bool> value) {
        w.key(key);
        value ? w.boolean(*value) : w.null();
    };
    const auto count = [&w](std::string_view key, std::optional<std::uint64_t> value) {
        w.key(key);
        value ? w.unsigned_integer(*value) : w.null();
    };
    const auto counts = [&](std::string_view key,
                            std::initializer_list<std::pair<std::string_view, std::uint64_t>> all) {
        w.key(key);
        w.begin_object();
        for (const auto& [name, value] : all) count(name, value);
        w.end_object();
    };
    // A card: its summary, then its items, each written by write_item.
    const auto card = [&](std::string_view key, const auto& summary, const auto& listed, auto write_item) {
        w.key(key);
        w.begin_object();
        summary();
        w.key("items");
        w.begin_array();
        for (const auto& item : listed.items) {
            w.begin_object();
            write_item(item);
            w.end_object();
        }
        w.end_array();
        count("overflow_count", listed.overflow_count);
        w.end_object();
    };

    w.begin_object();
    w.key("runtime");
    w.begin_object();
    text("mode", s.runtime.mode);
    text("status", s.runtime.status);
    if (const auto& warning = s.runtime.fd_warning) {
        counts("fd_warning", {{"open_fds", warning->open_fds}, {"max_fds", warning->max_fds}});
    } else {
        w.key("fd_warning");
        w.null();
    }
    w.end_object();
    const TrayConnectionsSummary& cs = s.connections.summary;
    card(
        "connections",
        [&] {
            counts("summary", {{"connected", cs.connected},
                               {"reconnecting", cs.reconnecting},
                               {"disconnected", cs.disconnected},
                               {"unknown", cs.unknown},
                               {"disabled", cs.disabled}});
        },
        s.connections,
        [&](const TrayConnectionItem& item) {
            text("broker_name", item.broker_name);
            text("client_id", item.client_id);
            flag("enabled", item.enabled);
            text("status", item.status);
            w.key("mqtt_version");
            w.string_or_null(item.mqtt_version ? &*item.mqtt_version : nullptr);
            count("keep_alive", item.keep_alive);
            flag("clean_start", item.clean_start);
            count("session_expiry_interval", item.session_expiry_interval);
            count("online_seconds", item.online_seconds);
        });
    const TrayProxiesSummary& ps = s.proxies.summary;
    card(
        "proxies",
        [&] {
            counts("summary",
                   {{"running", ps.running}, {"stopped", ps.stopped}, {"error", ps.error}, {"unknown", ps.unknown}});
        },
        s.proxies,
        [&](const TrayProxyItem& item) {
            text("proxy_name", item.proxy_name);
            text("listen_address", item.listen_address);
            text("upstream_address", item.upstream_address);
            flag("enabled", item.enabled);
            flag("running", item.running);
            text("status", item.status);
            count("client_count", item.client_count);
        });
    w.end_object();
    return w.take();
}

}  // namespace lumovane::tray_test
