// Runs the web-platform-tests URL parser data (urltestdata.json) and the
// IDNA data used through the host parser (toascii.json, IdnaTestV2.json).

#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/url/url.h"
#include "testdata.h"

namespace {

using platform::json::Value;
using platform::url::Url;
using url_test::escaped;
using url_test::text;

// Every case of urltestdata.json is expected to pass; there are no exceptions.
void check_url_case(const Value& test) {
    const std::string input = text(test.get("input"));
    SCOPED_TRACE("input " + escaped(test.get("input")) + " base " + escaped(test.get("base")));
    auto result = test.get("base").is_null() ? platform::url::parse(input)
                                             : platform::url::parse(input, text(test.get("base")));
    if (test.get("failure") == true) {
        EXPECT_FALSE(result.ok()) << "parsed as " << (result.ok() ? result->href() : "");
        return;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    const Url& url = *result;
    EXPECT_EQ(url.href(), text(test.get("href")));
    EXPECT_EQ(url.protocol(), text(test.get("protocol")));
    EXPECT_EQ(url.username(), text(test.get("username")));
    EXPECT_EQ(url.password(), text(test.get("password")));
    EXPECT_EQ(url.host_with_port(), text(test.get("host")));
    EXPECT_EQ(url.hostname(), text(test.get("hostname")));
    EXPECT_EQ(url.port_text(), text(test.get("port")));
    EXPECT_EQ(url.pathname(), text(test.get("pathname")));
    EXPECT_EQ(url.search(), text(test.get("search")));
    EXPECT_EQ(url.hash(), text(test.get("hash")));
    if (test.find("origin") != nullptr) {
        EXPECT_EQ(url.origin(), text(test.get("origin")));
    }
    if (test.find("searchParams") != nullptr) {
        const auto pairs = platform::url::parse_form_urlencoded(url.query().value_or(""));
        EXPECT_EQ(platform::url::serialize_form_urlencoded(pairs), text(test.get("searchParams")));
    }
    // The serialization parses back to itself.
    auto again = platform::url::parse(url.href());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->href(), url.href());
}

TEST(UrlConformance, UrlTestData) {
    const Value data = url_test::load_json("whatwg-url/urltestdata.json");
    ASSERT_TRUE(data.is_array());
    int cases = 0;
    for (const Value& test : *data.as_array()) {
        if (test.is_string()) continue;
        ++cases;
        check_url_case(test);
    }
    EXPECT_EQ(cases, 891);
}

// The inputs (as escaped JSON strings) whose expected host needs IDNA data
// newer than ICU's; see the file for the reasons.
std::set<std::string> load_idna_exceptions() {
    std::ifstream in(std::string(LUMOVANE_SOURCE_DIR) + "/tests/platform/url/idna_unicode_version_exceptions.txt");
    std::set<std::string> inputs;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') inputs.insert(line);
    }
    return inputs;
}

// Parses "https://" + domain + "/x" and compares the host with the expected
// output (null: the parse fails), as web-platform-tests' toascii.window.js and
// IdnaTestV2.window.js do. Returns whether the case passed.
bool host_case_passes(const std::string& input, const Value& output, std::string& detail) {
    auto url = platform::url::parse("https://" + input + "/x");
    if (output.is_null()) {
        detail = url.ok() ? "parsed with host " + url->hostname() : "";
        return !url.ok();
    }
    if (!url.ok()) {
        detail = url.error();
        return false;
    }
    const std::string expected = text(output);
    detail = "host " + url->hostname();
    return url->hostname() == expected && url->pathname() == "/x" && url->href() == "https://" + expected + "/x";
}

void run_host_cases(const Value& data, int minimum_cases) {
    static const std::set<std::string> exceptions = load_idna_exceptions();
    ASSERT_FALSE(exceptions.empty());
    ASSERT_TRUE(data.is_array());
    int cases = 0;
    for (const Value& test : *data.as_array()) {
        if (test.is_string()) continue;
        const std::string input = text(test.get("input"));
        // The empty input cannot go through the URL parser ("https:///x" has
        // the host "x"); web-platform-tests skips it too.
        if (input.empty()) continue;
        ++cases;
        std::string detail;
        const bool passed = host_case_passes(input, test.get("output"), detail);
        const bool excepted = exceptions.count(escaped(test.get("input"))) != 0;
        if (excepted) {
            // Once ICU carries newer data the exception is stale.
            if (U_ICU_VERSION_MAJOR_NUM == 72) {
                EXPECT_FALSE(passed) << "listed exception passes: " << escaped(test.get("input"));
            }
            continue;
        }
        EXPECT_TRUE(passed) << "input " << escaped(test.get("input")) << " expected "
                            << escaped(test.get("output")) << ": " << detail;
    }
    EXPECT_GE(cases, minimum_cases);
}

TEST(UrlConformance, ToAscii) { run_host_cases(url_test::load_json("whatwg-url/toascii.json"), 87); }

TEST(UrlConformance, IdnaTestV2) { run_host_cases(url_test::load_json("whatwg-url/IdnaTestV2.json"), 2670); }

TEST(UrlConformance, DomainToAscii) {
    struct {
        const char* input;
        const char* output;  // nullptr: failure
    } cases[] = {
        {"EXAMPLE.com", "example.com"},
        {"b\xC3\xBC" "cher.de", "xn--bcher-kva.de"},
        {"xn--pokxncvks", "xn--pokxncvks"},
        {"a b", nullptr},
        {"a%b", nullptr},
        {"", nullptr},
        {"\xE2\x80\x8D.example", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = platform::url::domain_to_ascii(c.input);
        if (c.output == nullptr) {
            EXPECT_FALSE(result.ok());
        } else {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(*result, c.output);
        }
    }
}

}  // namespace
