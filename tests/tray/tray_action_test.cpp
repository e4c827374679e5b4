// Tray actions, their ids and the round trip between them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "src/tray/tray_action.h"

namespace lumovane {
namespace {

using Kind = TrayAction::Kind;

// Parsing is many-to-one: nine ids give six kinds. The two overflow ids and the warning id lead to
// the same actions as the matching open ids, so an id cannot always be recovered from its action.
TEST(TrayActionIds, FixedIdsParseToTheirActions) {
    struct Case {
        const char* id;
        Kind kind;
    } cases[] = {
        {"tray.action.show", Kind::Show},
        {"tray.action.open-connections", Kind::OpenConnections},
        {"tray.action.connections-overflow", Kind::OpenConnections},
        {"tray.action.open-proxy", Kind::OpenProxy},
        {"tray.action.proxy-overflow", Kind::OpenProxy},
        {"tray.action.open-monitor", Kind::OpenMonitor},
        {"tray.action.runtime-warning", Kind::OpenMonitor},
        {"tray.action.open-runtime-settings", Kind::OpenRuntimeSettings},
        {"tray.action.quit", Kind::Quit},
    };
    for (const Case& c : cases) {
        auto action = parse_tray_action_id(c.id);
        // Ends the test before the next line would dereference an empty optional.
        ASSERT_TRUE(action.has_value()) << c.id;
        EXPECT_EQ(*action, TrayAction::of(c.kind)) << c.id;
    }
}

TEST(TrayActionIds, EveryActionRoundTripsThroughItsId) {
    // Names are written as hexadecimal bytes, so a dot, quote, tag or non-ASCII character inside a
    // name cannot be taken for a part of the id. Empty names are included because they leave
    // nothing between the dots.
    const std::vector<TrayAction> actions = {
        TrayAction::of(Kind::Show),
        TrayAction::of(Kind::OpenConnections),
        TrayAction::of(Kind::OpenProxy),
        TrayAction::of(Kind::OpenMonitor),
        TrayAction::of(Kind::OpenRuntimeSettings),
        TrayAction::of(Kind::Quit),
        TrayAction::connection("b1", "c"),
        TrayAction::connection("", ""),
        TrayAction::connection("broker.with.dots", "client/with<html>&\"quotes'"),
        TrayAction::connection("Br\u00f6ker \u4e2d\u6587", "\U0001F600"),
        TrayAction::proxy(""),
        TrayAction::proxy("edge proxy \u2192 1883"),
    };
    for (const TrayAction& action : actions) {
        const std::string id = tray_action_id(action);
        auto parsed = parse_tray_action_id(id);
        ASSERT_TRUE(parsed.has_value()) << id;
        EXPECT_EQ(*parsed, action) << id;
        // Holds because these ids come from the formatter. It would not hold for an alias:
        // "tray.action.proxy-overflow" parses to OpenProxy, which is written as
        // "tray.action.open-proxy".
        EXPECT_EQ(tray_action_id(*parsed), id);
    }
}

// These are the ids the formatter picks where several ids parse to the same kind, such as
// open-monitor rather than runtime-warning.
TEST(TrayActionIds, CanonicalIdsOfTheFixedKinds) {
    EXPECT_EQ(tray_action_id(TrayAction::of(Kind::Show)), "tray.action.show");
    EXPECT_EQ(tray_action_id(TrayAction::of(Kind::OpenConnections)), "tray.action.open-connections");
    EXPECT_EQ(tray_action_id(TrayAction::of(Kind::OpenProxy)), "tray.action.open-proxy");
    EXPECT_EQ(tray_action_id(TrayAction::of(Kind::OpenMonitor)), "tray.action.open-monitor");
    EXPECT_EQ(tray_action_id(TrayAction::of(Kind::OpenRuntimeSettings)), "tray.action.open-runtime-settings");
    EXPECT_EQ(tray_action_id(TrayAction::of(Kind::Quit)), "tray.action.quit");
}

TEST(TrayActionIds, ConnectionAndProxyIds) {
    TrayConnectionItem item;
    item.broker_name = "b1";
    item.client_id = "c";
    // The bytes of "b1" are 62 and 31 and that of "c" is 63; a dot separates the two names.
    EXPECT_EQ(connection_action_id(item), "tray.action.connection.6231.63");
    EXPECT_EQ(tray_action_id(TrayAction::connection("b1", "c")), "tray.action.connection.6231.63");
    EXPECT_EQ(proxy_action_id("J"), "tray.action.proxy.4a");
    EXPECT_EQ(proxy_action_id(""), "tray.action.proxy.");
    // The digits stand for UTF-8 bytes, not code points: U+00E9 takes the two bytes c3 a9.
    EXPECT_EQ(proxy_action_id("\u00e9"), "tray.action.proxy.c3a9");
}

TEST(TrayActionIds, IdsThatDoNotParse) {
    // A bad id gives an empty optional. The two odd-length connection ids break one half each, so
    // both halves must be checked.
    for (const char* id : {
             "tray.action.connection.6231",      // no second dot
             "tray.action.connection.6g.63",     // not hexadecimal
             "tray.action.connection.623.63",    // odd length
             "tray.action.connection.6231.6",    // odd length
             "tray.action.connection.ff.63",     // not UTF-8
             "tray.action.proxy.414",            // odd length
             "tray.action.proxy.ff",             // not UTF-8
             "tray.action.proxy.c3",             // a cut UTF-8 sequence
             "tray.action.proxy.eda080",         // an encoded surrogate
             "tray.action.proxy.c0af",           // an overlong form
             "tray.action.proxy.-f",             // a sign other than plus
             "tray.action.proxy.4 ",             // a blank is no digit
             "tray.action.proxy.++",             // no digit after the plus
             "tray.action.proxy",                // the prefix without its dot
             "tray.action.Show",                 // case-sensitive
             "tray.action.show ",                // the whole id
             " tray.action.show",
             "tray.action.",
             "",
             "show",
         }) {
        EXPECT_FALSE(parse_tray_action_id(id).has_value()) << '"' << id << '"';
    }
}

TEST(TrayActionIds, IdsThatParse) {
    // An empty optional never equals an action, so each comparison also proves that the id parsed.
    // An empty proxy name is valid, but the dot before it is required.
    EXPECT_EQ(parse_tray_action_id("tray.action.proxy."), TrayAction::proxy(""));
    EXPECT_EQ(parse_tray_action_id("tray.action.proxy.4A"), TrayAction::proxy("J"));
    EXPECT_EQ(parse_tray_action_id("tray.action.proxy.4a"), TrayAction::proxy("J"));
    // The standard number parser accepts a leading plus: "+f" reads as 15.
    EXPECT_EQ(parse_tray_action_id("tray.action.proxy.+f"), TrayAction::proxy("\x0f"));
    // After the prefix just the separating dot is left, which gives two empty names.
    EXPECT_EQ(parse_tray_action_id("tray.action.connection.."), TrayAction::connection("", ""));
    // The first dot after the prefix splits broker and client.
    EXPECT_FALSE(parse_tray_action_id("tray.action.connection.62.63.64").has_value());
    EXPECT_EQ(parse_tray_action_id("tray.action.connection.6231.63"), TrayAction::connection("b1", "c"));
    // Digits of either case are accepted: e4b8ad is U+4E2D and F09F9880 is U+1F600.
    EXPECT_EQ(parse_tray_action_id("tray.action.connection.e4b8ad.F09F9880"),
              TrayAction::connection("\u4e2d", "\U0001F600"));
}

TEST(TrayActionIds, HexForms) {
    EXPECT_EQ(platform::hex_of_bytes(""), "");
    EXPECT_EQ(platform::hex_of_bytes("b1"), "6231");
    // The length is passed because the text holds a zero byte; without it the string would end
    // before its first character.
    EXPECT_EQ(platform::hex_of_bytes(std::string("\x00\x7f", 2)), "007f");
    EXPECT_EQ(hex_decode_utf8(""), std::optional<std::string>(""));
    // A zero byte is valid UTF-8 and stays in the decoded text.
    EXPECT_EQ(hex_decode_utf8("00"), std::optional<std::string>(std::string(1, '\0')));
    EXPECT_EQ(hex_decode_utf8("6a4B"), std::optional<std::string>("jK"));
    EXPECT_FALSE(hex_decode_utf8("6").has_value());
    EXPECT_FALSE(hex_decode_utf8("zz").has_value());
    // 80 is well-formed hexadecimal, but as UTF-8 it is a continuation byte without a lead byte.
    EXPECT_FALSE(hex_decode_utf8("80").has_value());
    EXPECT_FALSE(hex_decode_utf8("f4908080").has_value());  // above U+10FFFF
}

}  // namespace
}  // namespace lumovane
