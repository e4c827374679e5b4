// The tray status snapshot, its items and their
// strict decoding, with the exact message texts and positions.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "src/tray/tray_status.h"
#include "tests/tray/tray_test_items.h"

namespace lumovane {
namespace {

namespace json = platform::json;

// The parts of a minimal valid document, on one line.
const std::string kRuntime = R"({"mode":"local","status":"ready"})";
const std::string kConnectionsSummary =
    R"({"connected":0,"reconnecting":0,"disconnected":0,"unknown":0,"disabled":0})";
const std::string kProxiesSummary = R"({"running":0,"stopped":0,"error":0,"unknown":0})";
const std::string kConnections = R"({"summary":)" + kConnectionsSummary + R"(,"items":[],"overflow_count":0})";
const std::string kProxies = R"({"summary":)" + kProxiesSummary + R"(,"items":[],"overflow_count":0})";

std::string document(const std::string& runtime = kRuntime, const std::string& connections = kConnections,
                     const std::string& proxies = kProxies) {
    return R"({"runtime":)" + runtime + R"(,"connections":)" + connections + R"(,"proxies":)" + proxies + "}";
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string error_of(std::string_view text) {
    auto result = parse_tray_status_snapshot(text);
    if (result.ok()) return "(decoded)";
    return result.error();
}

template <typename T>
std::string item_error(std::string_view text, const json::Record<T>& record) {
    auto result = json::decode(text, record);
    if (result.ok()) return "(decoded)";
    return result.error();
}

const std::string kConnectionItem =
    R"({"broker_name":"b1","client_id":"c","enabled":true,"status":"connected","mqtt_version":"5",)"
    R"("keep_alive":60,"clean_start":false,"session_expiry_interval":3600,"online_seconds":59})";
const std::string kProxyItem =
    R"({"proxy_name":"edge","listen_address":"0.0.0.0:1883","upstream_address":"broker:1883",)"
    R"("enabled":true,"running":true,"status":"running","client_count":2})";

TEST(TrayStatusSnapshot, DecodesAFullDocument) {
    const std::string text = document(
        R"({"mode":"local","status":"ready","fd_warning":{"open_fds":950,"max_fds":1024}})",
        R"({"summary":{"connected":3,"reconnecting":1,"disconnected":1,"unknown":0,"disabled":2},"items":[)" +
            kConnectionItem + R"(],"overflow_count":5})",
        R"({"summary":{"running":1,"stopped":2,"error":3,"unknown":4},"items":[)" + kProxyItem +
            R"(],"overflow_count":1})");
    auto result = parse_tray_status_snapshot(text);
    ASSERT_TRUE(result.ok()) << result.error();
    const TrayStatusSnapshot& s = result.value();
    EXPECT_EQ(s.runtime.mode, "local");
    EXPECT_EQ(s.runtime.status, "ready");
    ASSERT_TRUE(s.runtime.fd_warning.has_value());
    EXPECT_EQ(s.runtime.fd_warning->open_fds, 950u);
    EXPECT_EQ(s.runtime.fd_warning->max_fds, 1024u);
    EXPECT_EQ(s.connections.summary, (TrayConnectionsSummary{3, 1, 1, 0, 2}));
    EXPECT_EQ(s.connections.overflow_count, 5u);
    ASSERT_EQ(s.connections.items.size(), 1u);
    const TrayConnectionItem expected_item{"b1", "c", true, "connected", "5", 60, false, 3600, 59};
    EXPECT_EQ(s.connections.items[0], expected_item);
    EXPECT_EQ(s.proxies.summary, (TrayProxiesSummary{1, 2, 3, 4}));
    EXPECT_EQ(s.proxies.overflow_count, 1u);
    ASSERT_EQ(s.proxies.items.size(), 1u);
    const TrayProxyItem expected_proxy{"edge", "0.0.0.0:1883", "broker:1883", true, true, "running", 2};
    EXPECT_EQ(s.proxies.items[0], expected_proxy);
}

TEST(TrayStatusSnapshot, AbsentAndNullWarningBothGiveNone) {
    auto absent = parse_tray_status_snapshot(document());
    auto null = parse_tray_status_snapshot(document(R"({"mode":"local","status":"ready","fd_warning":null})"));
    ASSERT_TRUE(absent.ok()) << absent.error();
    ASSERT_TRUE(null.ok()) << null.error();
    EXPECT_FALSE(absent->runtime.fd_warning.has_value());
    EXPECT_EQ(absent.value(), null.value());
}

TEST(TrayStatusSnapshot, UnknownKeysAreSkippedAtEveryLevel) {
    const std::string text =
        R"({"x":[{"a":[1,{"b":null}]}],"runtime":{"mode":"local","extra":null,"status":"ready","n":-1.5e3},)"
        R"("connections":{"summary":{"connected":0,"reconnecting":0,"disconnected":0,"unknown":0,"disabled":0,)"
        R"("more":{"deep":{"deeper":[[],[{}]]}}},"items":[],"overflow_count":0,"x":1},)"
        R"("proxies":)" + kProxies + R"(,"x":"again"})";
    auto result = parse_tray_status_snapshot(text);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), parse_tray_status_snapshot(document()).value());
}

TEST(TrayStatusSnapshot, KeyOrderDoesNotMatter) {
    const std::string text =
        R"({"proxies":)" + kProxies + R"(,"runtime":)" + kRuntime + R"(,"connections":)" + kConnections + "}";
    auto result = parse_tray_status_snapshot(text);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), parse_tray_status_snapshot(document()).value());
}

TEST(TrayStatusSnapshot, LargestCountIsAccepted) {
    auto result = parse_tray_status_snapshot(
        document(kRuntime, replaced(kConnections, R"("connected":0)", R"("connected":18446744073709551615)")));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->connections.summary.connected, 18446744073709551615u);
}

TEST(TrayStatusSnapshot, ArrayFormDecodes) {
    auto result = parse_tray_status_snapshot(R"([["local","ready",null],[[0,0,0,0,0],[],0],[[0,0,0,0],[],0]])");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->runtime.mode, "local");
    EXPECT_EQ(result->runtime.status, "ready");
    EXPECT_FALSE(result->runtime.fd_warning.has_value());
    EXPECT_EQ(result->connections, TrayConnectionsSnapshot{});
    EXPECT_EQ(result->proxies, TrayProxiesSnapshot{});
}

TEST(TrayStatusSnapshot, WhitespaceAroundTheDocumentIsAllowed) {
    auto result = parse_tray_status_snapshot(" \t\r\n" + document() + " \n\t\r ");
    ASSERT_TRUE(result.ok()) << result.error();
}

TEST(TrayStatusSnapshot, EmptyItemsGiveEmptyLists) {
    auto result = parse_tray_status_snapshot(document());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->connections.items.empty());
    EXPECT_TRUE(result->proxies.items.empty());
}

// The decoding errors of the snapshot: exact texts with their positions.
TEST(TrayStatusSnapshot, DecodingErrorsTable) {
    const std::string fd = R"({"mode":"local","status":"ready","fd_warning":{"open_fds":3.0,"max_fds":1}})";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"root null", "null", "invalid type: null, expected struct TrayStatusSnapshot at line 1 column 4"},
        {"root string", R"("x")", R"(invalid type: string "x", expected struct TrayStatusSnapshot at line 1 column 3)"},
        {"root number", "5", "invalid type: integer `5`, expected struct TrayStatusSnapshot at line 1 column 1"},
        {"root boolean", "true", "invalid type: boolean `true`, expected struct TrayStatusSnapshot at line 1 column 4"},
        {"second proxies key",
         R"({"proxies":)" + kProxies + R"(,"runtime":)" + kRuntime + R"(,"connections":)" + kConnections +
             R"(,"proxies":)" + kProxies + "}",
         "duplicate field `proxies` at line 1 column 285"},
        {"missing proxies", R"({"runtime":)" + kRuntime + R"(,"connections":)" + kConnections + "}",
         "missing field `proxies` at line 1 column 176"},
        {"summary without disabled", document(kRuntime, replaced(kConnections, R"(,"disabled":0)", "")),
         "missing field `disabled` at line 1 column 131"},
        {"runtime without mode and status", document("{}"), "missing field `mode` at line 1 column 13"},
        {"runtime without status", document(R"({"mode":"local"})"), "missing field `status` at line 1 column 27"},
        {"negative overflow count",
         document(kRuntime, replaced(kConnections, R"("overflow_count":0)", R"("overflow_count":-1)")),
         "invalid value: integer `-1`, expected usize at line 1 column 175"},
        {"fractional open_fds", document(fd), "invalid type: floating point `3.0`, expected u64 at line 1 column 72"},
        {"minus zero open_fds", document(replaced(fd, "3.0", "-0")),
         "invalid type: floating point `-0.0`, expected u64 at line 1 column 71"},
        {"exponent open_fds", document(replaced(fd, "3.0", "1e2")),
         "invalid type: floating point `100.0`, expected u64 at line 1 column 72"},
        {"open_fds beyond u64", document(replaced(fd, "3.0", "18446744073709551616")),
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 89"},
        {"negative max_fds", document(replaced(replaced(fd, "3.0", "3"), R"("max_fds":1)", R"("max_fds":-1)")),
         "invalid value: integer `-1`, expected u64 at line 1 column 83"},
        {"count beyond usize",
         document(kRuntime, replaced(kConnections, R"("connected":0)", R"("connected":18446744073709551616)")),
         "invalid type: floating point `18446744073709552000.0`, expected usize at line 1 column 103"},
        {"count as string", document(kRuntime, kConnections, replaced(kProxies, R"("error":0)", R"("error":"0")")),
         R"(invalid type: string "0", expected usize at line 1 column 233)"},
        {"warning as number", document(R"({"mode":"local","status":"ready","fd_warning":7})"),
         "invalid type: integer `7`, expected struct TrayFdWarning at line 1 column 58"},
        {"mode as null", document(R"({"mode":null,"status":"ready"})"),
         "invalid type: null, expected a string at line 1 column 23"},
        {"items null", document(kRuntime, replaced(kConnections, R"("items":[])", R"("items":null)")),
         "invalid type: null, expected a sequence at line 1 column 157"},
        {"items object", document(kRuntime, replaced(kConnections, R"("items":[])", R"("items":{})")),
         "invalid type: map, expected a sequence at line 1 column 153"},
        {"connections as array too short", document(kRuntime, "[]"),
         "invalid length 0, expected struct TrayConnectionsSnapshot with 3 elements at line 1 column 61"},
        {"runtime array of two", document(R"(["local","ready"])"),
         "invalid length 2, expected struct TrayRuntimeSnapshot with 3 elements at line 1 column 28"},
        {"runtime array of four", document(R"(["local","ready",null,1])"),
         "trailing characters at line 1 column 34"},
        {"summary array of four", R"([["local","ready",null],[[0,0,0,0],[],0],[[0,0,0,0],[],0]])",
         "invalid length 4, expected struct TrayConnectionsSummary with 5 elements at line 1 column 34"},
        {"trailing character", document() + " x", "trailing characters at line 1 column 278"},
        {"second document", document() + document(), "trailing characters at line 1 column 277"},
        {"empty body", "", "EOF while parsing a value at line 1 column 0"},
        {"unterminated string", R"({"runtime)", "EOF while parsing a string at line 1 column 9"},
        {"missing colon", R"({"runtime" {)", "expected `:` at line 1 column 12"},
        {"invalid escape", R"({"runtime":{"mode":"\q")", "invalid escape at line 1 column 22"},
        {"unclosed document", R"({"runtime":)" + kRuntime, "EOF while parsing an object at line 1 column 44"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.name << "\n" << c.text;
}

TEST(TrayStatusSnapshot, PositionsCountLinesOfTheWholeBody) {
    const std::string text =
        "{\n"
        "  \"runtime\": {\"mode\": \"local\", \"status\": \"ready\"},\n"
        "  \"connections\": {\"summary\": {\"connected\": 1, \"reconnecting\": 0, \"disconnected\": 0,\n"
        "                   \"unknown\": 0},\n"
        "                  \"items\": [], \"overflow_count\": 0},\n"
        "  \"proxies\": " + kProxies + "\n"
        "}\n";
    EXPECT_EQ(error_of(text), "missing field `disabled` at line 4 column 32");
}

TEST(TrayStatusSnapshot, OneBadProxyMakesTheWholeSnapshotUnreadable) {
    std::string items;
    for (int i = 0; i < 20; ++i) {
        if (i > 0) items += ',';
        items += kConnectionItem;
    }
    const std::string bad_proxy = replaced(kProxyItem, R"("client_count":2)", R"("client_count":null)");
    const std::string text =
        document(kRuntime, replaced(kConnections, R"("items":[])", R"("items":[)" + items + "]"),
                 replaced(kProxies, R"("items":[])", R"("items":[)" + kProxyItem + "," + bad_proxy + "]"));
    const std::string error = error_of(text);
    EXPECT_TRUE(error.starts_with("invalid type: null, expected usize at line 1 column ")) << error;
}

// A runtime that lists far more than a card renders: a card keeps, in order,
// only the first kTrayCardRowLimit items that get a row and counts the rest of
// those; items that get none are neither kept nor counted. Every item is still
// read under the same rules.
TEST(TrayStatusSnapshot, CardsKeepTheRowsTheyRenderAndCountTheRest) {
    using tray_test::connection;
    using tray_test::proxy;
    constexpr std::size_t kLimit = kTrayCardRowLimit;
    // Items that get a row and items that do not, taken in turn.
    const TrayConnectionItem shown_connections[] = {
        connection("b", "c", true, "connected"), connection("b", "c", true, "connecting"),
        connection("b", "c", true, "reconnecting"), connection("b", "c", true, "disconnected")};
    const TrayConnectionItem hidden_connections[] = {connection("b", "c", false, "connected"),
                                                     connection("b", "c", true, "error"),
                                                     connection("b", "c", true, "unavailable")};
    const TrayProxyItem shown_proxies[] = {proxy("p", "l", "u", true, "running", 0),
                                           proxy("p", "l", "u", true, "stopped", 0),
                                           proxy("p", "l", "u", false, "running", 0)};
    const TrayProxyItem hidden_proxies[] = {proxy("p", "l", "u", false, "stopped", 0),
                                            proxy("p", "l", "u", false, "error", 0)};
    struct {
        const char* name;
        std::size_t items;
        std::size_t hidden_every;  // every n-th item gets no row; 0: none
        std::size_t kept;
        std::size_t left_out;
    } cases[] = {
        {"within the limit, with hidden items", 30, 3, 20, 0},
        {"at the limit", kLimit, 0, kLimit, 0},
        {"one over", kLimit + 1, 0, kLimit, 1},
        {"one over, behind hidden items", 2 * kLimit + 2, 2, kLimit, 1},
        {"a hundred thousand, a quarter hidden", 100000, 4, kLimit, 75000 - kLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayStatusSnapshot sent;
        sent.runtime = {"local", "ready", std::nullopt};
        sent.connections.summary = {c.items, 0, 0, 0, 0};
        sent.connections.overflow_count = 3;
        sent.proxies.summary = {c.items, 0, 0, 0};
        sent.proxies.overflow_count = 4;
        std::vector<TrayConnectionItem> kept_connections;
        std::vector<TrayProxyItem> kept_proxies;
        for (std::size_t i = 0; i < c.items; ++i) {
            const std::string n = std::to_string(i);
            const bool hidden = c.hidden_every != 0 && i % c.hidden_every == c.hidden_every - 1;
            TrayConnectionItem item = hidden ? hidden_connections[i % 3] : shown_connections[i % 4];
            TrayProxyItem proxy_item = hidden ? hidden_proxies[i % 2] : shown_proxies[i % 3];
            item.client_id += n;
            proxy_item.proxy_name += n;
            proxy_item.client_count = i;
            if (!hidden && kept_connections.size() < kLimit) {
                kept_connections.push_back(item);
                kept_proxies.push_back(proxy_item);
            }
            sent.connections.items.push_back(std::move(item));
            sent.proxies.items.push_back(std::move(proxy_item));
        }
        std::string text = tray_test::runtime_document(sent);
        auto result = parse_tray_status_snapshot(text);
        ASSERT_TRUE(result.ok()) << result.error();
        const TrayStatusSnapshot& s = result.value();
        EXPECT_EQ(s.connections.items.size(), c.kept);
        EXPECT_EQ(s.proxies.items.size(), c.kept);
        EXPECT_TRUE(s.connections.items == kept_connections);
        EXPECT_TRUE(s.proxies.items == kept_proxies);
        EXPECT_EQ(s.connections.rows_left_out, c.left_out);
        EXPECT_EQ(s.proxies.rows_left_out, c.left_out);
        // Memory held stays that of the rows, not of the list sent.
        EXPECT_LE(s.connections.items.capacity(), 2 * kLimit);
        EXPECT_LE(s.proxies.items.capacity(), 2 * kLimit);
        EXPECT_EQ(s.runtime, sent.runtime);
        EXPECT_EQ(s.connections.summary, sent.connections.summary);
        EXPECT_EQ(s.connections.overflow_count, 3u);
        EXPECT_EQ(s.proxies.summary, sent.proxies.summary);
        EXPECT_EQ(s.proxies.overflow_count, 4u);

        // An item beyond the limit is still read: the last one unreadable
        // makes the snapshot so.
        const std::size_t last = text.rfind(R"("client_count":)");
        ASSERT_NE(last, std::string::npos);
        text.insert(last + std::string_view(R"("client_count":)").size(), "-");
        const std::string error = error_of(text);
        EXPECT_TRUE(error.starts_with("invalid value: integer `-" + std::to_string(c.items - 1) + "`, expected usize"))
            << error;
    }
}

// the items, each decoded by itself under the same rules.
TEST(TrayConnectionItem, OnlyRequiredKeysLeaveTheOptionalsAbsent) {
    auto result = json::decode(R"({"broker_name":"b","client_id":"c","enabled":false,"status":"x"})",
                               tray_connection_item_record());
    ASSERT_TRUE(result.ok()) << result.error();
    const TrayConnectionItem expected{"b", "c", false, "x", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt};
    EXPECT_EQ(result.value(), expected);
}

TEST(TrayConnectionItem, NullAndAbsentAreTheSameButEmptyAndZeroArePresent) {
    const std::string base = R"({"broker_name":"b","client_id":"c","enabled":true,"status":"connected")";
    auto absent = json::decode(base + "}", tray_connection_item_record());
    auto null = json::decode(base + R"(,"mqtt_version":null,"keep_alive":null,"clean_start":null,)"
                                    R"("session_expiry_interval":null,"online_seconds":null})",
                             tray_connection_item_record());
    auto present = json::decode(base + R"(,"mqtt_version":"","keep_alive":0})", tray_connection_item_record());
    ASSERT_TRUE(absent.ok() && null.ok() && present.ok());
    EXPECT_EQ(absent.value(), null.value());
    ASSERT_TRUE(present->mqtt_version.has_value());
    EXPECT_EQ(*present->mqtt_version, "");
    ASSERT_TRUE(present->keep_alive.has_value());
    EXPECT_EQ(*present->keep_alive, 0u);
}

TEST(TrayConnectionItem, TextsAreKeptAsReceived) {
    auto result = json::decode(
        R"({"broker_name":"  B\u00e9 \"x\"  ","client_id":"\ud83d\ude00","enabled":true,"status":"Connected "})",
        tray_connection_item_record());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->broker_name, "  B\u00e9 \"x\"  ");
    EXPECT_EQ(result->client_id, "\U0001F600");
    EXPECT_EQ(result->status, "Connected ");
}

TEST(TrayConnectionItem, ArrayFormNeedsEveryElement) {
    auto full = json::decode(R"(["b","c",true,"connected",null,60,null,null,5])", tray_connection_item_record());
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->keep_alive, std::optional<std::uint64_t>(60));
    EXPECT_EQ(full->online_seconds, std::optional<std::uint64_t>(5));
}

TEST(TrayItems, DecodingErrorsTable) {
    const std::string head = R"({"broker_name":"b","client_id":"c","enabled":true,)";
    struct Case {
        const char* name;
        std::string text;
        bool proxy;
        std::string expected;
    } cases[] = {
        {"connection as number", "5", false, "invalid type: integer `5`, expected struct TrayConnectionItem at line 1 column 1"},
        {"connection as string", R"("b1")", false,
         R"(invalid type: string "b1", expected struct TrayConnectionItem at line 1 column 4)"},
        {"proxy as null", "null", true, "invalid type: null, expected struct TrayProxyItem at line 1 column 4"},
        {"proxy as float", "1.5", true, "invalid type: floating point `1.5`, expected struct TrayProxyItem at line 1 column 3"},
        {"capital Status", head + R"("Status":"connected"})", false, "missing field `status` at line 1 column 71"},
        {"status twice", head + R"("status":"x","status":"x"})", false,
         "duplicate field `status` at line 1 column 71"},
        {"enabled as string", R"({"broker_name":"b","client_id":"c","enabled":"true","status":"x"})", false,
         R"(invalid type: string "true", expected a boolean at line 1 column 51)"},
        {"keep_alive negative", head + R"("status":"x","keep_alive":-5})", false,
         "invalid value: integer `-5`, expected u64 at line 1 column 78"},
        {"online_seconds fraction", head + R"("status":"x","online_seconds":1.5})", false,
         "invalid type: floating point `1.5`, expected u64 at line 1 column 83"},
        {"clean_start as number", head + R"("status":"x","clean_start":1})", false,
         "invalid type: integer `1`, expected a boolean at line 1 column 78"},
        {"mqtt_version as number", head + R"("status":"x","mqtt_version":5})", false,
         "invalid type: integer `5`, expected a string at line 1 column 79"},
        {"missing client_id and status", R"({"broker_name":"b","enabled":true})", false,
         "missing field `client_id` at line 1 column 34"},
        {"connection array of eight", R"(["b","c",true,"connected",null,60,null,null])", false,
         "invalid length 8, expected struct TrayConnectionItem with 9 elements at line 1 column 44"},
        {"connection array of ten", R"(["b","c",true,"connected",null,60,null,null,5,6])", false,
         "trailing characters at line 1 column 47"},
        {"client_count null", replaced(kProxyItem, R"("client_count":2)", R"("client_count":null)"), true,
         "invalid type: null, expected usize at line 1 column 154"},
        {"client_count negative", replaced(kProxyItem, R"("client_count":2)", R"("client_count":-1)"), true,
         "invalid value: integer `-1`, expected usize at line 1 column 152"},
        {"client_count fraction", replaced(kProxyItem, R"("client_count":2)", R"("client_count":3.0)"), true,
         "invalid type: floating point `3.0`, expected usize at line 1 column 153"},
        {"running as null", replaced(kProxyItem, R"("running":true)", R"("running":null)"), true,
         "invalid type: null, expected a boolean at line 1 column 115"},
        {"proxy array of six", R"(["p","l","u",true,true,"running"])", true,
         "invalid length 6, expected struct TrayProxyItem with 7 elements at line 1 column 33"},
        {"proxy missing client_count", replaced(kProxyItem, R"(,"client_count":2)", ""), true,
         "missing field `client_count` at line 1 column 135"},
    };
    for (const Case& c : cases) {
        const std::string error =
            c.proxy ? item_error(c.text, tray_proxy_item_record()) : item_error(c.text, tray_connection_item_record());
        EXPECT_EQ(error, c.expected) << c.name << "\n" << c.text;
    }
}

TEST(TrayProxyItem, AcceptsTheLargestClientCount) {
    auto result = json::decode(replaced(kProxyItem, R"("client_count":2)", R"("client_count":18446744073709551615)"),
                               tray_proxy_item_record());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->client_count, 18446744073709551615u);
}

TEST(TrayConnectionItem, KeepAliveNullIsAcceptedWhereClientCountNullIsNot) {
    const std::string text =
        R"({"broker_name":"b","client_id":"c","enabled":true,"status":"x","keep_alive":null})";
    auto result = json::decode(text, tray_connection_item_record());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_FALSE(result->keep_alive.has_value());
}

}  // namespace
}  // namespace lumovane
