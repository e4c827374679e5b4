#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/semver/semver.h"

namespace {

using platform::semver::parse;
using platform::semver::Version;

struct Case {
    std::string kind;
    std::string text;
    std::string note;
};

std::vector<Case> load_cases() {
    std::ifstream in(std::string(LUMOVANE_TESTDATA_DIR) + "/semver/semver-2.0.0-cases.txt");
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab1 = line.find('\t');
        size_t tab2 = line.find('\t', tab1 + 1);
        cases.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                         line.substr(tab2 + 1)});
    }
    return cases;
}

std::vector<std::string> split_spaces(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t space; (space = text.find(' ', start)) != std::string::npos; start = space + 1)
        parts.push_back(text.substr(start, space - start));
    parts.push_back(text.substr(start));
    return parts;
}

Version must_parse(const std::string& text) {
    auto version = parse(text);
    EXPECT_TRUE(version.ok()) << text << ": " << version.error();
    return version.ok() ? version.value() : Version{};
}

TEST(Semver, ConformanceCases) {
    auto cases = load_cases();
    ASSERT_EQ(cases.size(), 100u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " '" + c.text + "' (" + c.note + ")");
        if (c.kind == "valid") {
            EXPECT_EQ(must_parse(c.text).to_string(), c.text);
        } else if (c.kind == "invalid") {
            EXPECT_FALSE(parse(c.text).ok());
        } else if (c.kind == "large") {
            // Either refused or kept exactly; never wrapped around.
            auto version = parse(c.text);
            if (version.ok()) {
                EXPECT_EQ(version->to_string(), c.text);
            }
        } else if (c.kind == "order") {
            auto texts = split_spaces(c.text);
            std::vector<Version> chain;
            for (const auto& text : texts) chain.push_back(must_parse(text));
            for (size_t i = 0; i < chain.size(); ++i) {
                for (size_t j = 0; j < chain.size(); ++j) {
                    EXPECT_EQ(chain[i] <=> chain[j], i <=> j) << texts[i] << " vs " << texts[j];
                }
            }
        } else if (c.kind == "equal") {
            auto texts = split_spaces(c.text);
            ASSERT_EQ(texts.size(), 2u);
            Version a = must_parse(texts[0]);
            Version b = must_parse(texts[1]);
            EXPECT_TRUE(a == b);
            EXPECT_FALSE(a < b || b < a);
            EXPECT_FALSE(identical(a, b));
        } else {
            ADD_FAILURE() << "unknown case kind";
        }
    }
}

TEST(Semver, FieldsAndLimits) {
    Version v = must_parse("1.5.0");
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 5u);
    EXPECT_EQ(v.patch, 0u);
    EXPECT_TRUE(v.pre_release.empty());
    EXPECT_TRUE(v.build.empty());
    EXPECT_GT(v, must_parse("1.4.9"));
    EXPECT_LT(v, must_parse("1.5.1-0"));

    Version big = must_parse("18446744073709551615.0.0-18446744073709551616");
    EXPECT_EQ(big.major, 18446744073709551615u);
    EXPECT_TRUE(big.pre_release[0].numeric);
    EXPECT_LT(must_parse("1.0.0-18446744073709551615"), must_parse("1.0.0-18446744073709551616"));
    EXPECT_FALSE(parse("18446744073709551616.0.0").ok());

    Version build = must_parse("1.0.0-rc.1+001.sha-5");
    ASSERT_EQ(build.build.size(), 2u);
    EXPECT_EQ(build.build[0], "001");
    EXPECT_TRUE(identical(build, must_parse("1.0.0-rc.1+001.sha-5")));
}

}  // namespace
