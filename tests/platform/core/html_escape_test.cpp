/*
 * Runs tables of input and expected text through the HTML escaping functions. Whole strings go
 * through both html_escape and append_html_escaped, so the returning and the appending form must
 * agree. Single code points go through html_escape_char, and a last table repeats the string
 * checks with the StartsOnly mode. Malformed UTF-8 must come out as U+FFFD in both modes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/core/html_escape.h"

namespace {

using platform::append_html_escaped;
using platform::html_escape;
using platform::html_escape_char;
using platform::MarkupEscapes;

// A truncated but well-begun sequence counts as one subpart, so E6 97 gives one U+FFFD. ED cannot
// be followed by A0, so ED A0 80 gives three.
TEST(HtmlEscapeTest, ReplacesTheFiveCharacters) {
    struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"a\"b&c'd<e>f", "a&quot;b&amp;c&#39;d&lt;e&gt;f"},
        {"&amp;", "&amp;amp;"},
        {"日本語 Grüße café", "日本語 Grüße café"},
        {"</script><b>", "&lt;/script&gt;&lt;b&gt;"},
        // Invalid sequences become U+FFFD, one per maximal subpart.
        {"x\x80y", "x\xef\xbf\xbdy"},
        {"\xe6\x97<", "\xef\xbf\xbd&lt;"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        // Texts that are copied in one piece, and their near misses.
        {"plain ascii 123", "plain ascii 123"},
        {"a\nb\tc", "a\nb\tc"},
        {std::string(1, '\0'), std::string(1, '\0')},
        {"caf\u00e9 \u4e2d \U0001F600", "caf\u00e9 \u4e2d \U0001F600"},
        {"\xff\xfe broken", "\xef\xbf\xbd\xef\xbf\xbd broken"},
        {"\xc3", "\xef\xbf\xbd"},
        {"\xe2\x82", "\xef\xbf\xbd"},
        {"\xe2\x82<", "\xef\xbf\xbd&lt;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(html_escape(c.input), c.expected) << c.input;
        // The existing content must survive, which shows that the function appends and does not
        // overwrite.
        std::string out = "x";
        append_html_escaped(out, c.input);
        EXPECT_EQ(out, "x" + c.expected) << c.input;
    }
}

// A surrogate (0xD800) and a value above 0x10FFFF have no UTF-8 form, so both give U+FFFD.
TEST(HtmlEscapeTest, SingleCharacters) {
    struct {
        char32_t input;
        std::string expected;
    } cases[] = {
        {U'"', "&quot;"}, {U'&', "&amp;"},         {U'\'', "&#39;"},
        {U'<', "&lt;"},   {U'>', "&gt;"},          {U'a', "a"},
        {U'é', "é"},      {U'\U0001F600', "😀"},   {0xD800, "\xef\xbf\xbd"},
        {0x110000, "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape_char(c.input), c.expected);
}

// Ampersands and both angle brackets are still replaced, and an existing entity is escaped again:
// &amp; becomes &amp;amp;.
TEST(HtmlEscapeTest, StartsOnlyLeavesTheQuotes) {
    struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"Tom & Jerry <b>x</b>", "Tom &amp; Jerry &lt;b&gt;x&lt;/b&gt;"},
        {"quotes ' \" stay\nlines too", "quotes ' \" stay\nlines too"},
        {"already &amp; escaped", "already &amp;amp; escaped"},
        {"x\x80<", "x\xef\xbf\xbd&lt;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(html_escape(c.input, MarkupEscapes::StartsOnly), c.expected) << c.input;
        std::string out = "x";
        append_html_escaped(out, c.input, MarkupEscapes::StartsOnly);
        EXPECT_EQ(out, "x" + c.expected) << c.input;
    }
}

}  // namespace
