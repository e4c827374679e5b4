#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

// The reader's texts and positions are serde_json's (checked against
// serde_json 1.0 reading the same inputs). Deliberate differences, each
// pinned by a test below: a bad \u escape is reported after its four
// characters (serde_json 1.0.12x and later); a float in a message always
// shows a decimal point (serde 1.0.18x and later); strings inside skipped
// values are checked for UTF-8 and surrogates like any other; duplicate keys
// are an error in a parsed tree too.

namespace json = platform::json;

namespace {

struct SyntaxCase {
    const char* name;
    std::string text;
    const char* error;  // "" for success
};

const SyntaxCase kSyntaxCases[] = {
    {"empty", "", "EOF while parsing a value at line 1 column 0"},
    {"bom", "\xef""\xbb""\xbf""1", "expected value at line 1 column 1"},
    {"lone minus", "-", "EOF while parsing a value at line 1 column 1"},
    {"array trailing comma", "[1,]", "trailing comma at line 1 column 4"},
    {"object trailing comma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"expected comma array", "[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"expected comma object", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"eof list", "[1,", "EOF while parsing a value at line 1 column 3"},
    {"eof object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"eof string", "\"abc", "EOF while parsing a string at line 1 column 4"},
    {"trailing", "1 2", "trailing characters at line 1 column 3"},
    {"nested eof", "{\"a\":[{\"b\":", "EOF while parsing a value at line 1 column 11"},
    {"key must be string", "{1:2}", "key must be a string at line 1 column 2"},
    {"bad ident", "nulL", "expected ident at line 1 column 4"},
    {"invalid escape", "\"\\a\"", "invalid escape at line 1 column 3"},
    {"control char", "\"\x1f""\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
    {"number", "-0", ""},
    {"numbers", "[0,-1,1.5e3,18446744073709551615,-9223372036854775808,18446744073709551616]", ""},
    {"lone trailing surrogate", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"leading surrogate then letter", "\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
    {"leading surrogate then escape", "\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
    {"leading then leading", "\"\\ud800\\ud800\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"pair", "\"\\ud83d\\ude00\"", ""},
    {"escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"", ""},
    {"recursion 127", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", ""},
    {"recursion 128", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", "recursion limit exceeded at line 1 column 128"},
    {"exponent overflow", "1e2147483648", "number out of range at line 1 column 12"},
    {"zero exponent overflow", "0e2147483648", ""},
    {"negative exponent overflow", "1e-2147483648", ""},
    {"invalid number after zero", "00", "invalid number at line 1 column 2"},
    {"1.e", "1.e1", "invalid number at line 1 column 3"},
    {"dot EOF", "1.", "EOF while parsing a value at line 1 column 2"},
    {"exp EOF", "1e", "EOF while parsing a value at line 1 column 2"},
    {"exp sign EOF", "1e+", "EOF while parsing a value at line 1 column 3"},
    {"nan", "NaN", "expected value at line 1 column 1"},
    {"infinity", "Infinity", "expected value at line 1 column 1"},
    {"single quotes", "'a'", "expected value at line 1 column 1"},
    {"comment", "// x\n1", "expected value at line 1 column 1"},
    {"plus", "+1", "expected value at line 1 column 1"},
};

TEST(JsonSyntax, ErrorTextsAndPositionsMatchTable) {
    for (const auto& c : kSyntaxCases) {
        auto parsed = json::parse(c.text);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(parsed.ok()) << c.name << ": " << (parsed.ok() ? "" : parsed.error());
        } else {
            ASSERT_FALSE(parsed.ok()) << c.name;
            EXPECT_EQ(parsed.error(), c.error) << c.name;
            // The error's kind is the code its text starts with.
            const auto code = parsed.error_value().kind_as<json::SyntaxCode>();
            ASSERT_TRUE(code.has_value()) << c.name;
            EXPECT_TRUE(parsed.error().starts_with(std::string(json::syntax_message(*code)) + " at line")) << c.name;
        }
    }
}

// ---- records ----

struct ReadyPayload {
    bool desktop = false;
    std::string token;
    std::string pid;
    bool credential_recovery = false;
};

const json::Record<ReadyPayload>& ready_record() {
    static const auto record = json::Record<ReadyPayload>("ReadyPayload")
                                   .field("desktop", &ReadyPayload::desktop)
                                   .field("token", &ReadyPayload::token)
                                   .field("pid", &ReadyPayload::pid)
                                   .field("credential_recovery", &ReadyPayload::credential_recovery);
    return record;
}

TEST(JsonRecord, ReadsFieldsInAnyOrderAndSkipsUnknownKeys) {
    auto r = json::decode(R"( {"pid":" 42 ","x":{"y":[1,{"z":null}]},"token":"t\u00e9","credential_recovery":true,"desktop":true} )",
                          ready_record());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->desktop);
    EXPECT_EQ(r->token, "t\xc3\xa9");
    EXPECT_EQ(r->pid, " 42 ");
    EXPECT_TRUE(r->credential_recovery);
}

TEST(JsonRecord, ReportsTheFirstMissingFieldInDeclarationOrder) {
    auto r = json::decode(R"({"credential_recovery":false,"desktop":true})", ready_record());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "missing field `token` at line 1 column 44");
}

TEST(JsonRecord, ErrorTexts) {
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"desktop":true,"desktop":true})", "duplicate field `desktop` at line 1 column 25"},
        {R"({"desktop":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 17"},
        {R"({"desktop":true,"token":"t","pid":42})", "invalid type: integer `42`, expected a string at line 1 column 36"},
        {R"({"desktop":true,"token":null})", "invalid type: null, expected a string at line 1 column 28"},
        {R"([true,"t"])", "invalid length 2, expected struct ReadyPayload with 4 elements at line 1 column 10"},
        {R"([true,"t","1",false,1])", "trailing characters at line 1 column 21"},
        {R"([true,"t","1",false])", ""},
        {R"("x")", "invalid type: string \"x\", expected struct ReadyPayload at line 1 column 3"},
        {R"({"desktop":true,"token":"t","pid":"1","credential_recovery":false} x)", "trailing characters at line 1 column 68"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"<html>", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto r = json::decode(c.text, ready_record());
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(r.ok()) << c.text;
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
            // Only a syntax error has a syntax code.
            const bool syntax = std::string_view(c.error).starts_with("trailing") ||
                                std::string_view(c.error).starts_with("EOF") ||
                                std::string_view(c.error).starts_with("expected value");
            EXPECT_EQ(r.error_value().kind_as<json::SyntaxCode>().has_value(), syntax) << c.text;
        }
    }
}

enum class Color { Red, Green, Blue };

const json::Enum<Color>& color_enum() {
    static const json::Enum<Color> e("Color", {{"red", Color::Red}, {"green", Color::Green}, {"blue", Color::Blue}});
    return e;
}

struct Capability {
    std::string identifier;
    std::string description;
    bool local = true;
    struct Remote {
        std::vector<std::string> urls;
        friend bool operator==(const Remote&, const Remote&) = default;
    };
    std::optional<Remote> remote;
    std::vector<std::string> windows;
    std::vector<Color> colors;
    std::optional<int64_t> count;
    friend bool operator==(const Capability&, const Capability&) = default;
};

const json::Record<Capability>& capability_record() {
    static const auto remote = json::Record<Capability::Remote>("Remote").field("urls", &Capability::Remote::urls);
    static const auto record = json::Record<Capability>("Capability")
                                   .field("identifier", &Capability::identifier)
                                   .field_or_default("description", &Capability::description)
                                   .field_or_default("local", &Capability::local)
                                   .field("remote", &Capability::remote, remote)
                                   .field_or_default("windows", &Capability::windows)
                                   .field_or_default("colors", &Capability::colors, json::array_of(color_enum()))
                                   .field("count", &Capability::count);
    return record;
}

TEST(JsonRecord, DefaultsOptionalsArraysAndEnums) {
    auto r = json::decode(R"({"identifier":"local-runtime-1","remote":{"urls":["http://127.0.0.1:1/*"]},
        "windows":["main"],"colors":["red",{"blue":null}],"count":-3})",
                          capability_record());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->identifier, "local-runtime-1");
    EXPECT_EQ(r->description, "");
    EXPECT_TRUE(r->local);
    ASSERT_TRUE(r->remote.has_value());
    EXPECT_EQ(r->remote->urls, std::vector<std::string>{"http://127.0.0.1:1/*"});
    EXPECT_EQ(r->windows, std::vector<std::string>{"main"});
    EXPECT_EQ(r->colors, (std::vector<Color>{Color::Red, Color::Blue}));
    EXPECT_EQ(r->count, -3);

    auto minimal = json::decode(R"({"identifier":"x","remote":null})", capability_record());
    ASSERT_TRUE(minimal.ok()) << minimal.error();
    EXPECT_FALSE(minimal->remote.has_value());
    EXPECT_FALSE(minimal->count.has_value());

    // The array form: defaulted members may be left off, optional ones not.
    auto array_form = json::decode(R"(["x","d",false,null,["main"],["green"],7])", capability_record());
    ASSERT_TRUE(array_form.ok()) << array_form.error();
    EXPECT_FALSE(array_form->local);
    EXPECT_EQ(array_form->colors, std::vector<Color>{Color::Green});
    EXPECT_EQ(array_form->count, 7);
    auto defaulted_left_off = json::decode(R"(["x","d",false,null])", capability_record());
    ASSERT_FALSE(defaulted_left_off.ok());
    EXPECT_EQ(defaulted_left_off.error(), "invalid length 6, expected struct Capability with 7 elements at line 1 column 20");
    auto short_array = json::decode(R"(["x","d",false])", capability_record());
    ASSERT_FALSE(short_array.ok());
    EXPECT_EQ(short_array.error(), "invalid length 3, expected struct Capability with 7 elements at line 1 column 15");
}

// A record writes its fields in the order listed, whatever the order the
// text it was read from had, and reads back what it wrote.
TEST(JsonRecord, WritesWhatItReadsBack) {
    struct {
        const char* name;
        Capability value;
        const char* compact;
    } cases[] = {
        {"defaults and nulls", {"x", "", true, std::nullopt, {}, {}, std::nullopt},
         R"({"identifier":"x","description":"","local":true,"remote":null,"windows":[],"colors":[],"count":null})"},
        {"every member",
         {"local-runtime-1", "d \"q\"\n", false, Capability::Remote{{"http://127.0.0.1:1/*", "é"}}, {"main", "tray"},
          {Color::Blue, Color::Red}, -9223372036854775807 - 1},
         R"({"identifier":"local-runtime-1","description":"d \"q\"\n","local":false,)"
         R"("remote":{"urls":["http://127.0.0.1:1/*","é"]},"windows":["main","tray"],"colors":["blue","red"],)"
         R"("count":-9223372036854775808})"},
        {"an empty remote", {"", "", true, Capability::Remote{}, {}, {Color::Green}, 0},
         R"({"identifier":"","description":"","local":true,"remote":{"urls":[]},"windows":[],"colors":["green"],)"
         R"("count":0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = json::encode(capability_record(), c.value);
        EXPECT_EQ(text, c.compact);
        auto back = json::decode(text, capability_record());
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_TRUE(*back == c.value);
        // The pretty form is the same document.
        auto pretty = json::decode(json::encode(capability_record(), c.value, json::Style::Pretty), capability_record());
        ASSERT_TRUE(pretty.ok()) << pretty.error();
        EXPECT_TRUE(*pretty == c.value);
    }
    // Members read in another order are written in the listed one.
    auto reordered = json::decode(R"({"count":2,"remote":null,"identifier":"y"})", capability_record());
    ASSERT_TRUE(reordered.ok()) << reordered.error();
    EXPECT_EQ(json::encode(capability_record(), *reordered),
              R"({"identifier":"y","description":"","local":true,"remote":null,"windows":[],"colors":[],"count":2})");
}

// A field read by a codec of the whole record: the even numbers kept, the
// odd ones only counted, from one sequence.
struct Tally {
    std::vector<std::int64_t> even;
    std::size_t odd = 0;
    std::string name;
};

struct TallyCodec {
    using value_type = Tally;
    bool decode(json::Reader& r, Tally& out) const {
        return json::decode_sequence(r, expecting(), [&] {
            std::int64_t n = 0;
            if (!json::IntCodec<std::int64_t>{}.decode(r, n)) return false;
            if (n % 2 == 0) {
                out.even.push_back(n);
            } else {
                ++out.odd;
            }
            return true;
        });
    }
    std::string expecting() const { return "a sequence"; }
};

TEST(JsonRecord, AFieldMaySetSeveralMembers) {
    static const auto record =
        json::Record<Tally>("Tally").field_into_record("numbers", TallyCodec{}).field("name", &Tally::name);
    for (const char* text : {R"({"name":"n","numbers":[1,2,3,4,5]})", R"([[1,2,3,4,5],"n"])"}) {
        auto r = json::decode(text, record);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->even, (std::vector<std::int64_t>{2, 4}));
        EXPECT_EQ(r->odd, 3u);
        EXPECT_EQ(r->name, "n");
    }
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"name":"n"})", "missing field `numbers` at line 1 column 12"},
        {R"({"numbers":[],"numbers":[]})", "duplicate field `numbers` at line 1 column 23"},
        {R"({"numbers":[1,"2"]})", "invalid type: string \"2\", expected i64 at line 1 column 17"},
        {R"({"numbers":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
    };
    for (const auto& c : cases) {
        auto r = json::decode(c.text, record);
        EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.text;
    }
}

TEST(JsonRecord, NoConversionBetweenTypes) {
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"identifier":1})", "invalid type: integer `1`, expected a string at line 1 column 15"},
        {R"({"identifier":"x","local":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 32"},
        {R"({"identifier":"x","local":0})", "invalid type: integer `0`, expected a boolean at line 1 column 27"},
        {R"({"identifier":"x","windows":"main"})", "invalid type: string \"main\", expected a sequence at line 1 column 34"},
        {R"({"identifier":"x","windows":[1]})", "invalid type: integer `1`, expected a string at line 1 column 30"},
        {R"({"identifier":"x","windows":["a",]})", "trailing comma at line 1 column 34"},
        {R"({"identifier":"x","remote":{"urls":"a"}})", "invalid type: string \"a\", expected a sequence at line 1 column 38"},
        {R"({"identifier":"x","remote":{}})", "missing field `urls` at line 1 column 29"},
        {R"({"identifier":"x","colors":["Red"]})", "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 33"},
        {R"({"identifier":"x","count":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 29"},
        {R"({"identifier":"x","count":2.0})", "invalid type: floating point `2.0`, expected i64 at line 1 column 29"},
        {R"({"identifier":"x","count":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 29"},
        {R"({"identifier":"x","count":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 45"},
    };
    for (const auto& c : cases) {
        auto r = json::decode(c.text, capability_record());
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

struct Numbers {
    uint8_t a = 0;
    int32_t b = 0;
    uint64_t c = 0;
    int64_t d = 0;
    double e = 0;
};

const json::Record<Numbers>& numbers_record() {
    static const auto record = json::Record<Numbers>("Numbers")
                                   .field("a", &Numbers::a)
                                   .field("b", &Numbers::b)
                                   .field("c", &Numbers::c)
                                   .field("d", &Numbers::d)
                                   .field("e", &Numbers::e);
    return record;
}

TEST(JsonNumbers, IntegersAreExactAtTheirLimits) {
    auto r = json::decode("[255,-2147483648,18446744073709551615,-9223372036854775808,1]", numbers_record());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->a, 255);
    EXPECT_EQ(r->b, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(r->c, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(r->d, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(r->e, 1.0);

    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[256,0,0,0,0]", "invalid value: integer `256`, expected u8 at line 1 column 4"},
        {"[-1,0,0,0,0]", "invalid value: integer `-1`, expected u8 at line 1 column 3"},
        {"[0,2147483648,0,0,0]", "invalid value: integer `2147483648`, expected i32 at line 1 column 13"},
        {"[0,0,18446744073709551616,0,0]", "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 25"},
        {"[0,0,0,-9223372036854775809,0]", "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 27"},
        {"[0,0,-0,0,0]", "invalid type: floating point `-0.0`, expected u64 at line 1 column 7"},
        {"[0,0,0,0,1e400]", "number out of range at line 1 column 14"},
        {"[0,0,0,0,true]", "invalid type: boolean `true`, expected f64 at line 1 column 13"},
    };
    for (const auto& c : cases) {
        auto n = json::decode(c.text, numbers_record());
        ASSERT_FALSE(n.ok()) << c.text;
        EXPECT_EQ(n.error(), c.error) << c.text;
    }
}

TEST(JsonNumbers, FloatsAreCorrectlyRounded) {
    struct {
        const char* text;
        double value;
    } cases[] = {
        {"0.1", 0.1},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"9007199254740993", 9007199254740993.0},
        {"4.9e-324", 4.9e-324},
        {"1e-400", 0.0},
        {"-0.0", -0.0},
        {"0.30000000000000004", 0.30000000000000004},
    };
    for (const auto& c : cases) {
        auto v = json::decode(c.text, json::DoubleCodec{});
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.value) << c.text;
    }
    auto big = json::parse("18446744073709551615");
    ASSERT_TRUE(big.ok());
    uint64_t u = 0;
    ASSERT_TRUE(big->get_uint64(u));
    EXPECT_EQ(u, UINT64_MAX);
    auto neg = json::parse("-9223372036854775808");
    ASSERT_TRUE(neg.ok());
    int64_t i = 0;
    ASSERT_TRUE(neg->get_int64(i));
    EXPECT_EQ(i, INT64_MIN);
}

// ---- strings and UTF-8 ----

TEST(JsonStrings, EscapesAndSurrogatePairs) {
    auto v = json::parse(R"("\"\\\/\b\f\n\r\t\u0000\u00e9\u20ac\ud83d\ude00\uD834\uDD1E")");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(*v->as_string(), std::string("\"\\/\b\f\n\r\t", 8) + std::string(1, '\0') +
                                   "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf0\x9d\x84\x9e");
}

TEST(JsonStrings, InvalidUtf8IsAnErrorEverywhere) {
    struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"a\xc3\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},           // overlong
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},       // encoded surrogate
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},   // above U+10FFFF
        {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},           // in a key
        {"\xff", "expected value at line 1 column 1"},
        {"[1,\xff]", "expected value at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_FALSE(v.ok()) << c.text;
        EXPECT_EQ(v.error(), c.error) << c.text;
    }
    // Skipped values are checked too (serde_json would let these pass).
    auto skipped = json::decode("{\"x\":\"\xff\",\"desktop\":true}", ready_record());
    ASSERT_FALSE(skipped.ok());
    EXPECT_EQ(skipped.error(), "invalid unicode code point at line 1 column 8");
    auto lone = json::decode(R"({"x":"\ud800","desktop":true})", ready_record());
    ASSERT_FALSE(lone.ok());
    EXPECT_EQ(lone.error(), "unexpected end of hex escape at line 1 column 13");
    auto lone_trailing = json::decode(R"({"x":"\udc00"})", ready_record());
    ASSERT_FALSE(lone_trailing.ok());
    EXPECT_EQ(lone_trailing.error(), "lone leading surrogate in hex escape at line 1 column 12");
}

TEST(JsonStrings, InvalidTypeMessagesShowTheStringAsRustDebugDoes) {
    auto r = json::decode("{\"desktop\":\"a\\\"b\\\\c\\td\\u0001\xc3\xa9\"}", ready_record());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid type: string \"a\\\"b\\\\c\\td\\u{1}\xc3\xa9\", expected a boolean at line 1 column 31");
}

// ---- depth ----

TEST(JsonDepth, NestingBeyondTheLimitIsAnErrorNotACrash) {
    std::string ok(127, '[');
    ok += std::string(127, ']');
    EXPECT_TRUE(json::parse(ok).ok());
    std::string deep(128, '[');
    deep += std::string(128, ']');
    auto r = json::parse(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");

    std::string hostile(1000000, '[');
    EXPECT_FALSE(json::parse(hostile).ok());
    std::string objects;
    for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
    EXPECT_FALSE(json::parse(objects).ok());

    // A skipped value is read without recursion, so any depth is fine there.
    std::string skipped = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto s = json::decode(skipped, ready_record());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "missing field `desktop` at line 1 column 200006");
}

// ---- the tree ----

TEST(JsonValue, KeepsOrderAndSourcePositions) {
    const std::string text = "{\n  \"b\": [1, true],\n  \"a\": {\"c\": null}\n}";
    auto v = json::parse(text);
    ASSERT_TRUE(v.ok()) << v.error();
    const auto* members = v->as_object();
    ASSERT_NE(members, nullptr);
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[0].key, "b");
    EXPECT_EQ((*members)[1].key, "a");
    EXPECT_EQ((*members)[0].key_end, (json::Position{2, 5}));
    const json::Value* b = v->find("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->begin(), (json::Position{2, 8}));
    EXPECT_EQ(b->end(), (json::Position{2, 16}));
    EXPECT_EQ(text.substr(b->offset_begin(), b->offset_end() - b->offset_begin()), "[1, true]");
    EXPECT_EQ(v->end(), (json::Position{4, 1}));
    EXPECT_EQ(v->find("missing"), nullptr);
    EXPECT_TRUE(v->find("a")->find("c")->is_null());

    auto dup = json::parse(R"({"a":1,"a":2})");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error(), "duplicate field `a` at line 1 column 10");
}

TEST(JsonValue, DecodesASubValueWithItsSourcePositions) {
    const std::string text = "{\"payload\": {\n\"desktop\": true}}";
    auto v = json::parse(text);
    ASSERT_TRUE(v.ok());
    auto r = json::decode_value(*v->find("payload"), text, ready_record());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "missing field `token` at line 2 column 16");

    json::Value built = json::Value::object({{"desktop", true}, {"token", "t"}, {"pid", "1"}, {"credential_recovery", false}});
    auto from_built = json::decode_value(built, "", ready_record());
    ASSERT_TRUE(from_built.ok()) << from_built.error();
    EXPECT_EQ(from_built->token, "t");
}

TEST(JsonValue, BuildsAndCompares) {
    json::Value v;
    v["z"] = 1;
    v["a"]["nested"] = json::Value::array();
    v["a"]["nested"].push_back("x");
    v["z"] = 2;  // replaces in place
    EXPECT_EQ(json::write_compact(v), R"({"z":2,"a":{"nested":["x"]}})");
    auto parsed = json::parse(R"({"a":{"nested":["x"]},"z":2})");
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(*parsed == v);  // member order does not matter for equality
    json::Value copy = v;
    copy["z"] = 3;
    EXPECT_FALSE(copy == v);
}

TEST(JsonValue, ChainedLookupsGiveNullForWhatIsAbsent) {
    auto doc = json::parse(R"({"a":{"b":["x",{"c":true}]},"s":"t"})");
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_TRUE(doc->get("a").get("b").element(0) == "x");
    EXPECT_TRUE(doc->get("a").get("b").element(1).get("c") == true);
    const json::Value* absent[] = {
        &doc->get("missing"), &doc->get("a").get("b").element(2), &doc->get("s").get("t"),
        &doc->get("s").element(0), &doc->get("a").element(0), &doc->get("missing").get("a").element(0),
    };
    for (const json::Value* v : absent) EXPECT_TRUE(v->is_null());
}

}  // namespace
