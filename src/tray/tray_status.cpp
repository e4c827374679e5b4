#include "src/tray/tray_status.h"

#include <limits>
#include <string>
#include <utility>

// The field tables of the tray status snapshot, in declaration order (which
// is also the element order of the array form and the order in which missing
// fields are reported).

namespace lumovane {

namespace json = platform::json;

bool TrayCountCodec::decode(json::Reader& r, std::size_t& out) const {
    std::uint64_t value = 0;
    if (!r.read_u64(value, std::numeric_limits<std::size_t>::max(), "usize")) return false;
    out = static_cast<std::size_t>(value);
    return true;
}

bool connection_is_visible(const TrayConnectionItem& item) {
    return item.enabled && (item.status == "connected" || item.status == "connecting" ||
                            item.status == "reconnecting" || item.status == "disconnected");
}

bool proxy_is_running(const TrayProxyItem& item) { return item.running || item.status == "running"; }

namespace {

// A card's "items": each element is read whole (so that its errors are
// those of the item), then kept while the card has room for its row,
// counted when it gets a row beyond that, else dropped. Holding at most the
// rows a card renders keeps the snapshot small whatever the runtime lists.
template <typename Card, typename Item, bool (*gets_row)(const Item&)>
struct CardItemsCodec {
    using value_type = Card;
    const json::Record<Item>& item_record;
    bool decode(json::Reader& r, Card& card) const {
        card.items.clear();
        card.rows_left_out = 0;
        return json::decode_sequence(r, expecting(), [&] {
            Item item{};
            if (!item_record.decode(r, item)) return false;
            if (!gets_row(item)) return true;
            if (card.items.size() < kTrayCardRowLimit) {
                card.items.push_back(std::move(item));
            } else {
                ++card.rows_left_out;
            }
            return true;
        });
    }
    std::string expecting() const { return "a sequence"; }
};

}  // namespace

const json::Record<TrayConnectionItem>& tray_connection_item_record() {
    using I = TrayConnectionItem;
    static const auto record = json::Record<I>("TrayConnectionItem")
                                   .field("broker_name", &I::broker_name)
                                   .field("client_id", &I::client_id)
                                   .field("enabled", &I::enabled)
                                   .field("status", &I::status)
                                   .field("mqtt_version", &I::mqtt_version)
                                   .field("keep_alive", &I::keep_alive)
                                   .field("clean_start", &I::clean_start)
                                   .field("session_expiry_interval", &I::session_expiry_interval)
                                   .field("online_seconds", &I::online_seconds);
    return record;
}

const json::Record<TrayProxyItem>& tray_proxy_item_record() {
    using I = TrayProxyItem;
    static const auto record = json::Record<I>("TrayProxyItem")
                                   .field("proxy_name", &I::proxy_name)
                                   .field("listen_address", &I::listen_address)
                                   .field("upstream_address", &I::upstream_address)
                                   .field("enabled", &I::enabled)
                                   .field("running", &I::running)
                                   .field("status", &I::status)
                                   .field("client_count", &I::client_count, TrayCountCodec{});
    return record;
}

const json::Record<TrayFdWarning>& tray_fd_warning_record() {
    static const auto record = json::Record<TrayFdWarning>("TrayFdWarning")
                                   .field("open_fds", &TrayFdWarning::open_fds)
                                   .field("max_fds", &TrayFdWarning::max_fds);
    return record;
}

const json::Record<TrayRuntimeSnapshot>& tray_runtime_snapshot_record() {
    using R = TrayRuntimeSnapshot;
    // An optional field: an absent key and null both give none; in the array
    // form the element must still be there.
    static const auto record = json::Record<R>("TrayRuntimeSnapshot")
                                   .field("mode", &R::mode)
                                   .field("status", &R::status)
                                   .field("fd_warning", &R::fd_warning, tray_fd_warning_record());
    return record;
}

const json::Record<TrayConnectionsSummary>& tray_connections_summary_record() {
    using S = TrayConnectionsSummary;
    static const auto record = json::Record<S>("TrayConnectionsSummary")
                                   .field("connected", &S::connected, TrayCountCodec{})
                                   .field("reconnecting", &S::reconnecting, TrayCountCodec{})
                                   .field("disconnected", &S::disconnected, TrayCountCodec{})
                                   .field("unknown", &S::unknown, TrayCountCodec{})
                                   .field("disabled", &S::disabled, TrayCountCodec{});
    return record;
}

const json::Record<TrayConnectionsSnapshot>& tray_connections_snapshot_record() {
    using S = TrayConnectionsSnapshot;
    static const auto record =
        json::Record<S>("TrayConnectionsSnapshot")
            .field("summary", &S::summary, tray_connections_summary_record())
            .field_into_record(
                "items", CardItemsCodec<S, TrayConnectionItem, connection_is_visible>{tray_connection_item_record()})
            .field("overflow_count", &S::overflow_count, TrayCountCodec{});
    return record;
}

const json::Record<TrayProxiesSummary>& tray_proxies_summary_record() {
    using S = TrayProxiesSummary;
    static const auto record = json::Record<S>("TrayProxiesSummary")
                                   .field("running", &S::running, TrayCountCodec{})
                                   .field("stopped", &S::stopped, TrayCountCodec{})
                                   .field("error", &S::error, TrayCountCodec{})
                                   .field("unknown", &S::unknown, TrayCountCodec{});
    return record;
}

const json::Record<TrayProxiesSnapshot>& tray_proxies_snapshot_record() {
    using S = TrayProxiesSnapshot;
    static const auto record =
        json::Record<S>("TrayProxiesSnapshot")
            .field("summary", &S::summary, tray_proxies_summary_record())
            .field_into_record("items", CardItemsCodec<S, TrayProxyItem, proxy_is_running>{tray_proxy_item_record()})
            .field("overflow_count", &S::overflow_count, TrayCountCodec{});
    return record;
}

const json::Record<TrayStatusSnapshot>& tray_status_snapshot_record() {
    using S = TrayStatusSnapshot;
    static const auto record = json::Record<S>("TrayStatusSnapshot")
                                   .field("runtime", &S::runtime, tray_runtime_snapshot_record())
                                   .field("connections", &S::connections, tray_connections_snapshot_record())
                                   .field("proxies", &S::proxies, tray_proxies_snapshot_record());
    return record;
}

platform::Result<TrayStatusSnapshot> parse_tray_status_snapshot(std::string_view bytes) {
    return json::decode(bytes, tray_status_snapshot_record());
}

}  // namespace lumovane
