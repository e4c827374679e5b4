#include <gtest/gtest.h>

#include <string>

#include "platform/core/ascii.h"

namespace {

namespace ascii = platform::ascii;

TEST(Ascii, CaseChangesOnlyAsciiLetters) {
    struct {
        std::string text;
        std::string lower;
        std::string upper;
    } cases[] = {
        {"", "", ""},
        {"KeyA-z_09", "keya-z_09", "KEYA-Z_09"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of both letter ranges
        // Bytes of other scripts stay as they are: U+00C9, U+0130, U+0131.
        {"\xC3\x89T\xC4\xB0\xC4\xB1", "\xC3\x89t\xC4\xB0\xC4\xB1", "\xC3\x89T\xC4\xB0\xC4\xB1"},
        {std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii::to_lower(c.text), c.lower) << c.text;
        EXPECT_EQ(ascii::to_upper(c.text), c.upper) << c.text;
    }
}

TEST(Ascii, ComparesIgnoringCase) {
    struct {
        std::string_view a;
        std::string_view b;
        bool equal;
        bool a_ends_with_b;
    } cases[] = {
        {"Content-Length", "content-length", true, true},
        {"PRO", "pro", true, true},
        {"pr", "pro", false, false},
        {"Adwaita-Dark", "-dark", false, true},
        {"Adwaita-dark ", "-dark", false, false},
        {"\xC3\x89", "\xC3\xA9", false, false},  // not folded: only ASCII letters are
        {"", "", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii::equals_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(ascii::ends_with_ignoring_case(c.a, c.b), c.a_ends_with_b) << c.a << " / " << c.b;
    }
}

}  // namespace
