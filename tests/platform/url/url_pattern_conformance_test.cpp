// Runs the cases of web-platform-tests' urlpatterntestdata.json that fall
// inside the URL pattern subset of platform::url::UrlPattern.
//
// What is filtered out, and why:
// - patterns given as a URLPatternInit dictionary, or with a base URL or an
//   options argument ({ignoreCase}): the shell writes constructor strings only,
//   and UrlPattern takes nothing else;
// - strings using pattern syntax beyond literals (escaped characters among
//   them) and "*": named groups (":id"), regexp groups ("(...)"), "{...}"
//   groups, modifiers ("?", "+"), a "*" inside a component or in a pathname
//   other than a final "/*". The filter looks at the string and at the
//   expected component patterns; UrlPattern refuses all of these, which a
//   separate test checks;
// - inputs given as a dictionary or with a base URL, and inputs whose exec()
//   is expected to throw: UrlPattern matches URL strings only. The compiled
//   components of such a case are still checked.
// Every case whose expected result is an error is kept: the pattern must then
// fail to compile, whatever syntax it uses.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/url/url_pattern.h"
#include "testdata.h"

namespace {

using platform::json::Value;
using platform::url::UrlPattern;
using url_test::text;

constexpr const char* kComponentNames[] = {"protocol", "username", "password", "hostname",
                                           "port",     "pathname", "search",   "hash"};

// An escaped character ("\x") is a literal: it is passed over.
bool uses_unsupported_syntax(const std::string& pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            ++i;
            continue;
        }
        if (std::string_view("{}()+").find(pattern[i]) != std::string_view::npos) return true;
        if (i + 1 == pattern.size()) break;
        const auto next = static_cast<unsigned char>(pattern[i + 1]);
        const bool name_start = (next | 0x20) >= 'a' && (next | 0x20) <= 'z';
        if (pattern[i] == ':' && (name_start || next == '_' || next == '$' || next >= 0x80)) return true;
    }
    return false;
}

bool is_subset_component(const std::string& name, const std::string& value) {
    if (value == "*") return true;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            ++i;
        } else if (std::string_view(":(){}+?").find(value[i]) != std::string_view::npos) {
            return false;
        } else if (value[i] == '*') {
            return name == "pathname" && i == value.size() - 1 && i > 0 && value[i - 1] == '/' &&
                   (i < 2 || value[i - 2] != '\\');
        }
    }
    return true;
}

std::string expected_component(const Value& test, const std::string& name) {
    const Value& expected = test.get("expected_obj");
    if (expected.find(name) != nullptr) return text(expected.get(name));
    if (const Value::Array* empty_components = test.get("exactly_empty_components").as_array()) {
        for (const Value& empty : *empty_components) {
            if (empty == name) return "";
        }
    }
    return "*";
}

struct Counts {
    int error_cases = 0;
    int compiled_cases = 0;
    int matched_inputs = 0;
    int filtered = 0;
};

void run_case(const Value& test, Counts& counts) {
    const Value& args = test.get("pattern");
    if (args.size() != 1 || !args.element(0).is_string()) {
        ++counts.filtered;
        return;
    }
    const std::string pattern = text(args.element(0));
    SCOPED_TRACE("pattern " + url_test::escaped(args));
    auto compiled = UrlPattern::compile(pattern, UrlPattern::Widening::none);
    if (test.get("expected_obj") == "error") {
        ++counts.error_cases;
        EXPECT_FALSE(compiled.ok());
        return;
    }
    bool in_subset = !uses_unsupported_syntax(pattern);
    for (const char* name : kComponentNames) {
        in_subset = in_subset && is_subset_component(name, expected_component(test, name));
    }
    if (!in_subset) {
        ++counts.filtered;
        EXPECT_FALSE(compiled.ok()) << "outside the subset, yet compiled";
        return;
    }
    ++counts.compiled_cases;
    ASSERT_TRUE(compiled.ok()) << compiled.error();
    for (size_t i = 0; i < UrlPattern::kComponentCount; ++i) {
        const auto component = static_cast<UrlPattern::Component>(i);
        EXPECT_EQ(compiled->component(component), expected_component(test, kComponentNames[i])) << kComponentNames[i];
    }
    const Value& inputs = test.get("inputs");
    if (inputs.size() != 1 || !inputs.element(0).is_string() || test.get("expected_match") == "error") return;
    ++counts.matched_inputs;
    const std::string input = text(inputs.element(0));
    EXPECT_EQ(compiled->matches(input), test.get("expected_match").is_object()) << "input " << input;
}

TEST(UrlPatternConformance, SubsetOfUrlPatternTestData) {
    const Value data = url_test::load_json("whatwg-urlpattern/urlpatterntestdata.json");
    ASSERT_TRUE(data.is_array());
    Counts counts;
    for (const Value& test : *data.as_array()) run_case(test, counts);
    std::printf("error cases %d, compiled %d, inputs matched %d, filtered %d\n", counts.error_cases,
                counts.compiled_cases, counts.matched_inputs, counts.filtered);
    // The counts pin the filter: a change of the data or the filter shows here.
    EXPECT_EQ(counts.error_cases, 12);
    EXPECT_EQ(counts.compiled_cases, 28);
    EXPECT_EQ(counts.matched_inputs, 26);
    EXPECT_EQ(counts.error_cases + counts.compiled_cases + counts.filtered, static_cast<int>(data.size()));
}

}  // namespace
