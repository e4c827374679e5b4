/*
 * Checks the exact output of the helpers that build a page: response builders, JSON for a script
 * element, removal of control characters, and template filling. Nearly every case hands a literal
 * input to one helper and compares the whole result, so a change in key order, spacing or escaping
 * fails here. Values that look like placeholders recur in the template cases, because expanding
 * inserted text a second time would corrupt page content. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "src/shell_pages/control_chars.h"
#include "src/shell_pages/page_response.h"
#include "src/shell_pages/page_template.h"
#include "src/shell_pages/script_safe_json.h"

namespace {

using namespace lumovane;
using platform::json::Value;

TEST(ResponsesTest, BuildersSetOnlyTheContentType) {
    const auto html = html_response("<p>x</p>");
    EXPECT_EQ(html.status, 200);
    ASSERT_EQ(html.headers.size(), 1u);
    EXPECT_EQ(html.headers[0].first, "Content-Type");
    EXPECT_EQ(html.headers[0].second, "text/html; charset=utf-8");
    EXPECT_EQ(html.body, "<p>x</p>");

    // Both ways of making a 404 must give the same response, so one set of expectations covers
    // them.
    for (const auto& text : {text_response(404, "Not found"), not_found_response()}) {
        EXPECT_EQ(text.status, 404);
        ASSERT_EQ(text.headers.size(), 1u);
        EXPECT_EQ(text.headers[0].first, "Content-Type");
        EXPECT_EQ(text.headers[0].second, "text/plain; charset=utf-8");
        EXPECT_EQ(text.body, "Not found");
    }
}

// No markup character survives, so the text cannot end the script element
// or open a comment that swallows the rest of the page; U+2028 and U+2029
// would end a line in older script engines.
TEST(ScriptSafeJsonTest, MarkupAndLineSeparatorsAreEscaped) {
    // The raw strings expect a literal backslash and hex digits, while the inputs hold the real
    // characters. U+2027 and U+202A sit just outside the escaped pair and must pass unchanged,
    // which pins both ends of the range.
    struct {
        std::string value;
        std::string expected;
    } cases[] = {
        {"</script>", R"({"v":"\u003c/script\u003e"})"},
        {"</</", R"({"v":"\u003c/\u003c/"})"},
        {"<!--<script>", R"({"v":"\u003c!--\u003cscript\u003e"})"},
        {"a & b -->", R"({"v":"a \u0026 b --\u003e"})"},
        {"1 < 2", R"({"v":"1 \u003c 2"})"},
        {"x\u2028y\u2029z", R"({"v":"x\u2028y\u2029z"})"},
        {"\u2027\u202a", "{\"v\":\"\u2027\u202a\"}"},
        {"plain / text", R"({"v":"plain / text"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(script_safe_json(Value::object({{"v", c.value}})), c.expected) << c.value;
    // Keys are outside text too.
    EXPECT_EQ(script_safe_json(Value::object({{"<k>", 1}})), R"({"\u003ck\u003e":1})");
}

// The keys are assigned in the order message, logTail, bridgeUnavailable, so the expected text
// proves that output order does not follow insertion.
TEST(ScriptSafeJsonTest, CompactSortedAndMinimallyEscaped) {
    Value object;
    object["message"] = "m";
    object["logTail"] = Value::Array{"a", "b"};
    object["bridgeUnavailable"] = "x";
    EXPECT_EQ(script_safe_json(object),
              R"({"bridgeUnavailable":"x","logTail":["a","b"],"message":"m"})");

    // Keys sort by bytes, so a non-ASCII key follows every ASCII one.
    EXPECT_EQ(script_safe_json(Value::object({{"\xc3\xa9", 1}, {"z", true}, {"A", nullptr}})),
              "{\"A\":null,\"z\":true,\"\xc3\xa9\":1}");

    // Only the quotation mark, the reverse solidus and controls are escaped;
    // the solidus, DEL and non-ASCII text are written as themselves.
    EXPECT_EQ(script_safe_json(Value("q\" b\\ s/ \x01\t\n\x7f \xe6\x97\xa5")),
              "\"q\\\" b\\\\ s/ \\u0001\\t\\n\x7f \xe6\x97\xa5\"");
}

TEST(ScriptSafeJsonTest, InvalidUtf8IsReplacedNotThrown) {
    std::string out;
    // The literal is split after \xff because a hex escape would otherwise take the following b as
    // another digit.
    ASSERT_NO_THROW(out = script_safe_json(Value("a\xff" "b")));
    EXPECT_EQ(out, "\"a\xef\xbf\xbd" "b\"");
    // A cut-off sequence is one maximal invalid subpart: one replacement.
    EXPECT_EQ(script_safe_json(Value::Array{"\xe2\x82" "</"}), "[\"\xef\xbf\xbd\\u003c/\"]");
}

// C1 controls take two bytes in UTF-8, so the filter must work on code points: U+009F (c2 9f)
// goes, while its neighbour U+00A0 (c2 a0) stays. The case with a NUL passes its length, since the
// literal would otherwise end at x.
TEST(StripControlCharsTest, DropsC0DelAndC1Only) {
    struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"  a\tb\nc\x7f" "d\xc2\x85" "e  ", "  abcde  "},
        {std::string("x\0y", 3), "xy"},
        {"\xc2\x9f|\xc2\xa0|\xc3\xbf|日本|\U0010FFFF", "|\xc2\xa0|\xc3\xbf|日本|\U0010FFFF"},
        {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_control_chars(c.input), c.expected);
}

// In {1}{0} the second value x comes first, then the first value, whose own {1} stays as text. An
// index with no value, even one too large for an integer, is left as written, as are braces
// without a number, so CSS needs no escaping.
TEST(FillTemplateTest, OnePassNumberedPlaceholders) {
    struct {
        std::string tmpl;
        std::vector<std::string_view> values;
        std::string expected;
    } cases[] = {
        {"{0}-{1}-{0}", {"a", "b"}, "a-b-a"},
        {"{0}", {"{1}"}, "{1}"},                      // values are never expanded again
        {"{1}{0}", {"{1}", "x"}, "x{1}"},
        {"body { margin: 0; } {2} {} {x} {", {"a"}, "body { margin: 0; } {2} {} {x} {"},
        {"{{0}}", {"v"}, "{v}"},
        {"{10}", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten"},
        {"{99999999999999999999}", {"a"}, "{99999999999999999999}"},
        {"end {0", {"a"}, "end {0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fill_template(c.tmpl, std::span<const std::string_view>(c.values)), c.expected)
            << c.tmpl;
    }
}

TEST(PageTemplateTest, FillsAsOftenAsAskedWithEachKindOfValue) {
    const PageTemplate row("<a title=\"{0}\">{1}</a>{2}{9}");
    const auto write_tail = [](std::string& out) { out += "<i>{0}</i>"; };
    std::string out = "kept:";
    row.append_filled(out, {"a\"<b>", trusted("<b>{1}</b>"), TemplateValue::written_by(write_tail)});
    row.append_filled(out, {"x", "&", ""});
    // In the first fill the plain value is escaped, the trusted one goes in as it is, and the
    // callback appends its own text. {9} has no value and stays. The second fill adds to the same
    // string, and its empty third value leaves nothing between the closing tag and {9}.
    EXPECT_EQ(out, "kept:<a title=\"a&quot;&lt;b&gt;\"><b>{1}</b></a><i>{0}</i>{9}<a title=\"x\">&amp;</a>{9}");
    EXPECT_EQ(PageTemplate("{{0}} {").filled({"v"}), "{v} {");
    EXPECT_EQ(PageTemplate("").filled({"v"}), "");
}

TEST(ComposeTemplateTest, ReplacesEveryMarker) {
    // Adjacent markers share no delimiter: @a@@b@ gives A and then {0}, and that inserted
    // placeholder survives for a later numbered fill.
    EXPECT_EQ(compose_template("<style>@a@</style>@a@@b@", {{"@a@", "A"}, {"@b@", "{0}"}}),
              "<style>A</style>A{0}");
}

}  // namespace
