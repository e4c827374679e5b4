/*
 * Gives decode_update_feed an HTTP status and a body, and checks the release, the lack of one or
 * the exact error text that comes back. Bodies are plain text from two helpers: platforms() writes
 * the member with package URL and signature, and document() wraps it into a release document. The
 * result has two layers, error or success, and inside a success a release or none, so the tests
 * check ok() before has_value() and only then read fields.
 */
#include <gtest/gtest.h>

#include "src/updater/update_feed.h"
#include "src/updater/updater_config.h"
#include "tests/settings/settings_test_support.h"

namespace {

using namespace lumovane;

// Base64 of tests/data/minisign/test.prehashed-2.minisig.
std::string signature_base64() {
    static const std::string text =
        "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRZjZMUkNHQTlpNTU5cjNnN1Yx"
        "cU55SkRBcEdpcDhNZnFjYWRJZ1Q5Q3VoVjNFTWhIb04xbUdUa1VpZEYvejdTcmxRZ1hkeThvZmpiN2JOSkp5bERPb2NyQ284S0x6"
        "WndvPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNjM1NDQzMjU4CWZpbGU6dGVzdAloYXNoZWQKL2NqMzdHSzYwdnJ5aWJG"
        "bitmdE9nYkN2VzlOS2hLWWdqVnBGRlFVY1dQQW5qTzIzd3J2VkRUdDdjbG9OQzA2bWFvQmxpOXE2cXdaRFhYb2F4d2VJQ1E9PQo=";
    return text;
}

// members goes in as raw JSON after a comma, so it must hold at least one complete member; an
// empty string would leave a trailing comma and a body that does not parse. pub_date is not
// checked here, which lets a test pass text that is no date.
std::string document(const std::string& members, const std::string& pub_date = "2024-06-01T23:30:00-05:00") {
    return "{\"version\":\"1.6.0\",\"notes\":\"Fixes\",\"pub_date\":\"" + pub_date +
           "\",\"release_notes_url\":\"https://lumovane.com/releases/1.6.0\"," + members + "}";
}

// The darwin entry has no signature, so a successful decode also shows that an incomplete entry
// for another platform does no harm. url is not escaped: callers pass it as JSON text.
std::string platforms(const std::string& url, const std::string& signature) {
    return "\"platforms\":{\"darwin-aarch64\":{\"url\":\"https://x\"},\"linux-x86_64\":{\"url\":\"" + url +
           "\",\"signature\":\"" + signature + "\"}}";
}

TEST(UpdateFeed, NoContentMeansNoUpdate) {
    // The body is not JSON, so success means that status 204 settles the answer without parsing
    // it.
    auto release = decode_update_feed(204, "ignored");
    ASSERT_TRUE(release.ok()) << release.error();
    EXPECT_FALSE(release->has_value());
}

TEST(UpdateFeed, AReleaseDocumentWithItsLinuxPackage) {
    auto release = decode_update_feed(
        200, document(platforms("https://download.lumovane.com/desktop/1.6.0.tar.gz", signature_base64())));
    ASSERT_TRUE(release.ok()) << release.error();
    ASSERT_TRUE(release->has_value());
    const DesktopUpdateRelease& r = **release;
    EXPECT_EQ(r.version, "1.6.0");
    EXPECT_EQ(r.notes, "Fixes");
    ASSERT_TRUE(r.date);
    // The default date is 23:30 on 1 June at -05:00, which is already 04:30 on 2 June in UTC. Day
    // 1 with an offset of -5 * 60 = -300 minutes shows that the date is kept as written.
    EXPECT_EQ(r.date->date.day, 1);
    EXPECT_EQ(r.date->time.offset_minutes, -300);
    EXPECT_EQ(r.package_url, "https://download.lumovane.com/desktop/1.6.0.tar.gz");
    EXPECT_EQ(r.signature.trusted_comment, "timestamp:1635443258\tfile:test\thashed");
    EXPECT_EQ(release_notes_url_from_manifest(r.document), "https://lumovane.com/releases/1.6.0");
}

// The package is fetched at what the URL parser made of the text, which is
// what the https rule judged; a client reading the text itself could go
// elsewhere.
TEST(UpdateFeed, ThePackageUrlIsTheParsersSerialization) {
    // The second case lowers scheme and host, drops the default port 443 and resolves "a/..". In
    // the third, JSON decoding halves the backslashes and the URL parser then reads them as
    // slashes. In the fourth, JSON turns \t into a real tab, which the parser removes from the
    // host.
    struct {
        const char* written;  // as JSON text
        const char* fetched;
    } cases[] = {
        {"https://d.example/p.tar.gz", "https://d.example/p.tar.gz"},
        {"HTTPS://D.Example:443/a/../p.tar.gz", "https://d.example/p.tar.gz"},
        {R"(https:\\\\d.example\\p.tar.gz)", "https://d.example/p.tar.gz"},
        {R"(https://d.exa\tmple/p.tar.gz)", "https://d.example/p.tar.gz"},
        {"https://d.example/a b.tar.gz", "https://d.example/a%20b.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        auto release = decode_update_feed(200, document(platforms(c.written, signature_base64())));
        ASSERT_TRUE(release.ok()) << release.error();
        ASSERT_TRUE(release->has_value());
        EXPECT_EQ((*release)->package_url, c.fetched);
    }
}

TEST(UpdateFeed, OptionalMembersMayBeMissingOrNullAndNotesUrlMayBeAnything) {
    // A number as release_notes_url only means that there is no notes link, while a number as
    // notes fails the whole document in the next test.
    auto release = decode_update_feed(
        200, "{\"version\":\"2.0.0-rc.1\",\"notes\":null,\"release_notes_url\":42," +
                 platforms("https://d.example/p.tar.gz", signature_base64()) + "}");
    ASSERT_TRUE(release.ok()) << release.error();
    ASSERT_TRUE(release->has_value());
    EXPECT_FALSE((*release)->notes);
    EXPECT_FALSE((*release)->date);
    EXPECT_FALSE(release_notes_url_from_manifest((*release)->document));
}

TEST(UpdateFeed, EverythingElseIsAnErrorWithAPlainText) {
    const std::string good_url = "https://d.example/p.tar.gz";
    // The 500 case carries a good document, so the status is judged before the body. Columns count
    // from 1 and point at the character where parsing stopped: the missing version is noticed at
    // the closing brace, character 16 of the text. For the relative URL the expected text takes
    // its ending from the parser itself, so the parser's wording is not fixed here.
    struct {
        int status;
        std::string body;
        std::string error;
    } cases[] = {
        {404, "", "the update feed answered HTTP status 404"},
        {500, document(platforms(good_url, signature_base64())), "the update feed answered HTTP status 500"},
        {302, "", "the update feed answered HTTP status 302"},
        {200, "", "invalid update feed document: EOF while parsing a value at line 1 column 0"},
        {200, "<html>", "invalid update feed document: expected value at line 1 column 1"},
        {200, "{\"platforms\":{}}", "invalid update feed document: missing field `version` at line 1 column 16"},
        {200, "{\"version\":\"1.6\"," + platforms(good_url, signature_base64()) + "}",
         "the update feed's version is not a semantic version: 1.6"},
        {200, "{\"version\":\"1.6.0\",\"notes\":7," + platforms(good_url, signature_base64()) + "}",
         "invalid update feed document: invalid type: integer `7`, expected a string at line 1 column 28"},
        {200, document(platforms(good_url, signature_base64()), "yesterday"),
         "the update feed's pub_date is not an RFC 3339 date-time: yesterday"},
        {200, "{\"version\":\"1.6.0\",\"platforms\":{\"windows-x86_64\":{}}}",
         "the update feed offers no package for linux-x86_64"},
        {200, document(platforms("http://d.example/p.tar.gz", signature_base64())),
         "the update package URL must use HTTPS: http://d.example/p.tar.gz"},
        {200, document(platforms("p.tar.gz", signature_base64())),
         "invalid update package URL p.tar.gz: " + platform::url::parse("p.tar.gz").error()},
        {200, document(platforms(good_url, "%%%")),
         "the update package signature is unusable: invalid minisign signature: not Base64"},
        // Base64 of "hello".
        {200, document(platforms(good_url, "aGVsbG8=")),
         "the update package signature is unusable: invalid minisign signature: expected 4 lines, found 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto release = decode_update_feed(c.status, c.body);
        ASSERT_FALSE(release.ok());
        EXPECT_EQ(release.error(), c.error);
    }
}

}  // namespace
