#pragma once
// The tray status snapshot with its connection and proxy items: the
// document that the local runtime answers on
// /__desktop/tray-status, as typed records, and its strict decoding.
//
// Decoding follows serde_json reading derived Rust structs (see
// platform/json/json_reader.h): records as objects or as arrays of exactly
// their field count, unknown keys skipped, a repeated field an error at its
// second key, the first missing required field in declaration order
// reported, no conversion between JSON types, and every message ending with
// " at line L column C". Counts are read as the platform's size type (named
// "usize" in messages), the descriptor numbers as "u64".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/json/json_reader.h"

namespace lumovane {

static_assert(sizeof(std::size_t) == 8, "tray counts are the platform's 64-bit size type");

// ---- items ----

struct TrayConnectionItem {
    std::string broker_name;
    std::string client_id;
    bool enabled = false;
    std::string status;
    std::optional<std::string> mqtt_version;
    std::optional<std::uint64_t> keep_alive;
    std::optional<bool> clean_start;
    std::optional<std::uint64_t> session_expiry_interval;
    std::optional<std::uint64_t> online_seconds;
    friend bool operator==(const TrayConnectionItem&, const TrayConnectionItem&) = default;
};

struct TrayProxyItem {
    std::string proxy_name;
    std::string listen_address;
    std::string upstream_address;
    bool enabled = false;
    bool running = false;
    std::string status;
    std::size_t client_count = 0;
    friend bool operator==(const TrayProxyItem&, const TrayProxyItem&) = default;
};

// ---- which items get a row ----

// A connection gets a row when its `enabled` is true and its `status` is
// exactly "connected", "connecting", "reconnecting" or "disconnected".
bool connection_is_visible(const TrayConnectionItem& item);

// A proxy gets a row when `running` is true or `status` is exactly "running".
bool proxy_is_running(const TrayProxyItem& item);

// The most rows one card renders: far more than the panel shows at once, so
// that only a runtime that lists too much meets it. The items beyond it are
// counted into the card's overflow row, so that the body's size, the time it
// takes and the decoded snapshot stay bounded whatever the runtime sends.
inline constexpr std::size_t kTrayCardRowLimit = 200;

// ---- the snapshot ----

struct TrayFdWarning {
    std::uint64_t open_fds = 0;
    std::uint64_t max_fds = 0;
    friend bool operator==(const TrayFdWarning&, const TrayFdWarning&) = default;
};

struct TrayRuntimeSnapshot {
    std::string mode;
    std::string status;
    std::optional<TrayFdWarning> fd_warning;
    friend bool operator==(const TrayRuntimeSnapshot&, const TrayRuntimeSnapshot&) = default;
};

struct TrayConnectionsSummary {
    std::size_t connected = 0;
    std::size_t reconnecting = 0;
    std::size_t disconnected = 0;
    std::size_t unknown = 0;
    std::size_t disabled = 0;
    friend bool operator==(const TrayConnectionsSummary&, const TrayConnectionsSummary&) = default;
};

struct TrayConnectionsSnapshot {
    TrayConnectionsSummary summary;
    std::vector<TrayConnectionItem> items;
    std::size_t overflow_count = 0;
    // Set by decoding, which keeps in `items` only the first
    // kTrayCardRowLimit items sent that get a row: how many more got one.
    std::size_t rows_left_out = 0;
    friend bool operator==(const TrayConnectionsSnapshot&, const TrayConnectionsSnapshot&) = default;
};

struct TrayProxiesSummary {
    std::size_t running = 0;
    std::size_t stopped = 0;
    std::size_t error = 0;
    std::size_t unknown = 0;
    friend bool operator==(const TrayProxiesSummary&, const TrayProxiesSummary&) = default;
};

struct TrayProxiesSnapshot {
    TrayProxiesSummary summary;
    std::vector<TrayProxyItem> items;
    std::size_t overflow_count = 0;
    std::size_t rows_left_out = 0;  // as for the connections
    friend bool operator==(const TrayProxiesSnapshot&, const TrayProxiesSnapshot&) = default;
};

struct TrayStatusSnapshot {
    TrayRuntimeSnapshot runtime;
    TrayConnectionsSnapshot connections;
    TrayProxiesSnapshot proxies;
    friend bool operator==(const TrayStatusSnapshot&, const TrayStatusSnapshot&) = default;
};

// What the panel is drawn from: a snapshot, or the message text that says
// why there is none (the error of load_tray_status).
using TrayStatus = platform::Result<TrayStatusSnapshot>;

// ---- decoding ----

// The platform's size type as serde names it in messages ("usize").
struct TrayCountCodec {
    using value_type = std::size_t;
    bool decode(platform::json::Reader& r, std::size_t& out) const;
    std::string expecting() const { return "usize"; }
};

// The field tables, for decoding one record by itself (json::decode or
// json::decode_value) under the same rules as inside the snapshot.
const platform::json::Record<TrayConnectionItem>& tray_connection_item_record();
const platform::json::Record<TrayProxyItem>& tray_proxy_item_record();
const platform::json::Record<TrayFdWarning>& tray_fd_warning_record();
const platform::json::Record<TrayRuntimeSnapshot>& tray_runtime_snapshot_record();
const platform::json::Record<TrayConnectionsSummary>& tray_connections_summary_record();
const platform::json::Record<TrayConnectionsSnapshot>& tray_connections_snapshot_record();
const platform::json::Record<TrayProxiesSummary>& tray_proxies_summary_record();
const platform::json::Record<TrayProxiesSnapshot>& tray_proxies_snapshot_record();
const platform::json::Record<TrayStatusSnapshot>& tray_status_snapshot_record();

// The bytes of one complete document; the error is the decode message with
// its position (the fetch puts "json: " before it). Each card keeps only the
// items that get a row, at most kTrayCardRowLimit of them, and counts the
// rest of those in its rows_left_out; the other items are read and dropped.
platform::Result<TrayStatusSnapshot> parse_tray_status_snapshot(std::string_view bytes);

}  // namespace lumovane
