/*
 * Compiles globs with WindowPattern and matches them against labels, with one table of valid globs
 * and one list of malformed ones. Each glob goes through compile first; matches and text are used
 * on a compiled pattern, error on a refused one.
 */
#include <gtest/gtest.h>

#include "platform/url/url_pattern.h"

namespace {

using platform::url::WindowPattern;

// A glob has to cover the whole label, and case counts: "main" refuses both "main2" and "Main". A
// star may stand for nothing, a question mark may not.
TEST(WindowPattern, MatchesLikeFnmatch) {
    struct {
        const char* glob;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "Main", false},
        {"tray-panel", "tray-panel", true},
        {"desktop-updater", "desktop-updater", true},
        {"*", "anything", true},
        {"*", "", true},
        {"main-*", "main-1", true},
        {"main-*", "main", false},
        {"w?n", "win", true},
        {"w?n", "wn", false},
        {"[ab]x", "bx", true},
        {"[!ab]x", "bx", false},
        {"[a-c]*", "crow", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.glob) + " ~ " + c.label);
        auto pattern = WindowPattern::compile(c.glob);
        ASSERT_TRUE(pattern.ok()) << pattern.error();
        EXPECT_EQ(pattern->matches(c.label), c.matches);
        EXPECT_EQ(pattern->text(), c.glob);
    }
}

TEST(WindowPattern, RefusesMalformedPatterns) {
    for (const char* glob : {"", "[abc", "main\\"}) {
        SCOPED_TRACE(glob);
        auto pattern = WindowPattern::compile(glob);
        ASSERT_FALSE(pattern.ok());
        EXPECT_NE(pattern.error().find("window pattern"), std::string::npos);
    }
}

}  // namespace
