#include <gtest/gtest.h>

#include <string>

#include "platform/core/utf8.h"

namespace {

namespace utf8 = platform::utf8;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ValidationAndRepair) {
    struct {
        std::string bytes;
        bool valid;
        std::string repaired;
    } cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {"\xEF\xBF\xBD", true, R},
        {"\xFF", false, R},
        {"\x80", false, R},                             // lone continuation byte
        {"a\xC0\xAF" "b", false, "a" + R + R + "b"},      // overlong two-byte form
        {"\xE0\x80\xAF", false, R + R + R},              // overlong three-byte form
        {"\xF0\x80\x80\xAF", false, R + R + R + R},      // overlong four-byte form
        {"\xED\xA0\x80", false, R + R + R},              // surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R},      // above U+10FFFF
        {"\xE2\x82", false, R},                          // truncated: one maximal subpart
        {"\xF0\x9F\x98" "x", false, R + "x"},
        {"\xE2\x82\xC3\xA9", false, R + "\xC3\xA9"},     // the next lead byte is kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(utf8::make_valid(c.bytes), c.repaired) << c.bytes;
        // Decoding one by one gives the same text.
        std::string again;
        for (std::size_t i = 0; i < c.bytes.size();) utf8::append(again, utf8::next(c.bytes, i));
        EXPECT_EQ(again, c.repaired) << c.bytes;
    }
}

TEST(Utf8, AppendWritesOnlyScalarValues) {
    struct {
        char32_t c;
        std::string bytes;
    } cases[] = {
        {U'A', "A"},          {0x7FF, "\xDF\xBF"},          {0xFFFF, "\xEF\xBF\xBF"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, R},        {0xDFFF, R},
        {0x110000, R},
    };
    for (const auto& c : cases) {
        std::string out;
        utf8::append(out, c.c);
        EXPECT_EQ(out, c.bytes) << static_cast<unsigned>(c.c);
    }
}

TEST(Utf8, TrimWhiteSpace) {
    struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {" \t4242\r\n", "4242"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},             // no-break space, ideographic space
        {"\xE2\x80\x8A" "a b\xE2\x80\xA8", "a b"},  // hair space, line separator
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},   // zero width space is not white space
        {"\xFF ", "\xFF"},
        {"\xC0\xA0x", "\xC0\xA0x"},                 // an overlong space is not a space
        {" \xA0", "\xA0"},                          // a stray continuation byte ends the trim
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(Utf8, PrefixCountsScalarValues) {
    struct {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 9, "abc"},
        {"\xC3\xA9\xF0\x9F\x98\x80z", 2, "\xC3\xA9\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98\x80", 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::prefix(c.text, c.max), c.expected) << c.text;
}

}  // namespace
