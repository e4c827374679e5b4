#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace json = platform::json;

namespace {

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    EXPECT_EQ(json::quoted(controls),
              "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
              "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
              "\\u001e\\u001f\"");
    EXPECT_EQ(json::quoted("a\"b\\c/d</script>\x7f"), "\"a\\\"b\\\\c/d</script>\x7f\"");
    EXPECT_EQ(json::quoted("B\xc3\xbcro \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8"), "\"B\xc3\xbcro \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8\"");
    // Ill-formed UTF-8 never reaches the output.
    EXPECT_EQ(json::quoted("a\xff" "b\xc3"), "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\"");
}

TEST(JsonWriter, EachMaximalInvalidSubpartBecomesOneReplacement) {
    const std::string fffd = "\xef\xbf\xbd";
    struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"\xe2\x82" "A", fffd + "A"},             // truncated three-byte sequence
        {"\xf0\x9f\x98", fffd},                  // truncated four-byte sequence at the end
        {"\xc0\xaf", fffd + fffd},                // overlong: no byte starts a sequence
        {"\xe0\x80\x80", fffd + fffd + fffd},    // second byte outside E0's range
        {"\xed\xa0\x80", fffd + fffd + fffd},    // surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\x80\xbf", fffd + fffd},                // lone continuation bytes
        {"\xe2\x82\xe2\x82\xac", fffd + "\xe2\x82\xac"},  // a new start ends the subpart
        {"\xf0\x9f\x98" "\x80", "\xf0\x9f\x98\x80"},   // well-formed stays as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::quoted(c.input), "\"" + c.expected + "\"") << json::quoted(c.input, json::Escaping::Ascii);
}

TEST(JsonWriter, AsciiEscapingWritesEverythingFromDelAsUnicodeEscapes) {
    struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain \"q\" \\ /\n\x01", R"("plain \"q\" \\ /\n\u0001")"},
        {"\x7f", R"("\u007f")"},
        {"B\xc3\xbcro \xe2\x82\xac \xef\xbf\xbf", R"("B\u00fcro \u20ac \uffff")"},
        {"\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", R"("\ud83d\ude00 \udbff\udfff")"},
        {"a\xff" "b", R"("a\ufffdb")"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::quoted(c.input, json::Escaping::Ascii), c.expected);

    // Keys too, and the text reads back to the same value.
    json::Value v = json::Value::object({{"\xc3\xa9", json::Value::array()}});
    v["\xc3\xa9"].push_back("\xe6\x97\xa5");
    const std::string text = json::write_compact(v, json::Escaping::Ascii);
    EXPECT_EQ(text, R"({"\u00e9":["\u65e5"]})");
    auto again = json::parse(text);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_TRUE(*again == v);
}

TEST(JsonWriter, NumbersAsSerdeJsonWritesThem) {
    struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {1.0, "1.0"}, {0.1, "0.1"}, {2.5, "2.5"}, {100.0, "100.0"},
        {1e16, "1e16"}, {1e15, "1000000000000000.0"}, {1.5e-7, "1.5e-7"}, {0.00001, "0.00001"},
        {1e300, "1e300"}, {123456789012345680000.0, "1.2345678901234568e20"}, {-1.25e-5, "-0.0000125"},
        {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        json::append_number(out, c.value);
        EXPECT_EQ(out, c.text) << c.value;
    }
    json::Writer w(json::Style::Compact);
    w.begin_array();
    w.integer(INT64_MIN);
    w.unsigned_integer(UINT64_MAX);
    w.end_array();
    EXPECT_EQ(w.text(), "[-9223372036854775808,18446744073709551615]");
}

TEST(JsonWriter, PrettyFormIsSerdeJsonsPrettyForm) {
    auto v = json::parse(R"({"a":1,"b":[],"c":{},"d":[1,{"e":null,"f":[true]}],"g":{"h":"x"}})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(json::write_pretty(*v),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [],\n"
              "  \"c\": {},\n"
              "  \"d\": [\n"
              "    1,\n"
              "    {\n"
              "      \"e\": null,\n"
              "      \"f\": [\n"
              "        true\n"
              "      ]\n"
              "    }\n"
              "  ],\n"
              "  \"g\": {\n"
              "    \"h\": \"x\"\n"
              "  }\n"
              "}");
    EXPECT_EQ(json::write_pretty(json::Value("s")), "\"s\"");
    EXPECT_EQ(json::write_pretty(json::Value::array()), "[]");
}

TEST(JsonWriter, CompactFormsKeepOrderOrSortKeysByBytes) {
    json::Value v = json::Value::object({{"zeta", 1}, {"Alpha", 2}, {"alpha", json::Value::object({{"b", 1}, {"a", 2}})},
                                         {"\xc3\xa9", 3}, {"_", 4}, {"a b", 5}});
    EXPECT_EQ(json::write_compact(v), "{\"zeta\":1,\"Alpha\":2,\"alpha\":{\"b\":1,\"a\":2},\"\xc3\xa9\":3,\"_\":4,\"a b\":5}");
    EXPECT_EQ(json::write_compact_sorted(v),
              "{\"Alpha\":2,\"_\":4,\"a b\":5,\"alpha\":{\"a\":2,\"b\":1},\"zeta\":1,\"\xc3\xa9\":3}");
}

TEST(JsonWriter, StreamingWriterProducesRecordsInTheGivenOrder) {
    json::Writer w(json::Style::Compact);
    w.begin_object();
    w.key("show_tray_icon");
    w.boolean(false);
    w.key("tray_available");
    w.boolean(false);
    w.key("runtime_profile");
    w.string("remote");
    w.end_object();
    EXPECT_EQ(w.text(), R"({"show_tray_icon":false,"tray_available":false,"runtime_profile":"remote"})");

    json::Writer p(json::Style::Pretty);
    p.begin_object();
    p.key("a");
    p.string_or_null(nullptr);
    p.key("b");
    p.begin_object();
    p.key("c");
    p.number(1.5);
    p.end_object();
    p.end_object();
    EXPECT_EQ(p.text(), "{\n  \"a\": null,\n  \"b\": {\n    \"c\": 1.5\n  }\n}");
}

// The tree writer's value is what the text writer's text parses to, and is
// written back as that text, for every kind of step.
TEST(JsonWriter, TreeWriterBuildsTheValueOfTheText) {
    auto steps = [](json::Writer& w) {
        w.begin_object();
        w.key("s");
        w.string("\u00e9\"");
        w.key("none");
        w.null();
        w.key("n");
        w.begin_array();
        w.integer(-3);
        w.unsigned_integer(18446744073709551615u);
        w.number(2.0);
        w.number(std::numeric_limits<double>::infinity());
        w.begin_object();
        w.end_object();
        w.boolean(true);
        w.end_array();
        w.key("v");
        w.value(json::Value::object({{"b", json::Value(1)}, {"a", json::Value::array()}}));
        w.end_object();
    };
    json::Writer text(json::Style::Compact);
    steps(text);
    auto tree = json::Writer::tree();
    steps(tree);
    const json::Value value = tree.take_value();
    EXPECT_EQ(json::write_compact(value), text.text());
    auto parsed = json::parse(text.text());
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_TRUE(value == *parsed);
}

TEST(JsonWriter, RoundTripsThroughTheReader) {
    const char* text = R"({"s":"\u0000\u001f\"\\é😀","n":[-1,0,1.5,18446744073709551615],"o":{"x":[{}]}})";
    auto v = json::parse(text);
    ASSERT_TRUE(v.ok()) << v.error();
    auto again = json::parse(json::write_compact(*v));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(*again == *v);
    auto pretty_again = json::parse(json::write_pretty(*v));
    ASSERT_TRUE(pretty_again.ok());
    EXPECT_TRUE(*pretty_again == *v);
}

}  // namespace
