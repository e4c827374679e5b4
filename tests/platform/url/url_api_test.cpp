// The URL API beyond the conformance data: getters, null against empty,
// origins, setters and error texts.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/url/url.h"

namespace {

using platform::url::Url;

Url must_parse(std::string_view text) {
    auto url = platform::url::parse(text);
    EXPECT_TRUE(url.ok()) << text << ": " << (url.ok() ? "" : url.error());
    return url.ok() ? *url : Url();
}

TEST(UrlApi, ComponentsOfATypicalOrigin) {
    const Url url = must_parse("https://user:pw@MQTT.Example.com:8443/app/../x?y=1#top");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.protocol(), "https:");
    EXPECT_EQ(url.username(), "user");
    EXPECT_EQ(url.password(), "pw");
    EXPECT_EQ(url.host(), "mqtt.example.com");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.port_or_default(), 8443);
    EXPECT_EQ(url.host_with_port(), "mqtt.example.com:8443");
    EXPECT_EQ(url.pathname(), "/x");
    EXPECT_EQ(url.search(), "?y=1");
    EXPECT_EQ(url.hash(), "#top");
    EXPECT_EQ(url.origin(), "https://mqtt.example.com:8443");
    EXPECT_FALSE(url.has_opaque_origin());
    EXPECT_TRUE(url.includes_credentials());
    EXPECT_EQ(url.href(), "https://user:pw@mqtt.example.com:8443/x?y=1#top");
    EXPECT_EQ(url.href_without_fragment(), "https://user:pw@mqtt.example.com:8443/x?y=1");
}

TEST(UrlApi, DefaultPortIsNull) {
    const Url url = must_parse("http://127.0.0.1:80/");
    EXPECT_EQ(url.port(), std::nullopt);
    EXPECT_EQ(url.port_or_default(), 80);
    EXPECT_EQ(url.port_text(), "");
    EXPECT_EQ(url.origin(), "http://127.0.0.1");
    EXPECT_EQ(platform::url::default_port("wss"), 443);
    EXPECT_EQ(platform::url::default_port("ftp"), 21);
    EXPECT_EQ(platform::url::default_port("file"), std::nullopt);
    EXPECT_EQ(platform::url::default_port("lumovane-tray"), std::nullopt);
}

TEST(UrlApi, NullQueryAndFragmentDifferFromEmptyOnes) {
    const Url none = must_parse("http://a/");
    EXPECT_EQ(none.query(), std::nullopt);
    EXPECT_EQ(none.fragment(), std::nullopt);
    const Url empty = must_parse("http://a/?#");
    EXPECT_EQ(empty.query(), "");
    EXPECT_EQ(empty.fragment(), "");
    EXPECT_EQ(empty.search(), "");
    EXPECT_EQ(empty.hash(), "");
    EXPECT_EQ(empty.href(), "http://a/?#");
    EXPECT_NE(none, empty);
}

TEST(UrlApi, CustomSchemesOfTheShell) {
    const Url tray = must_parse("lumovane-tray://localhost/");
    EXPECT_FALSE(tray.is_special());
    EXPECT_EQ(tray.host(), "localhost");
    EXPECT_EQ(tray.pathname(), "/");
    EXPECT_EQ(tray.origin(), "null");
    EXPECT_TRUE(tray.has_opaque_origin());
    const Url update = must_parse("lumovane-update://localhost/software-update?x=1");
    EXPECT_EQ(update.pathname(), "/software-update");
    EXPECT_EQ(update.query(), "x=1");
}

TEST(UrlApi, OpaquePaths) {
    const Url url = must_parse("mailto:someone@example.com");
    EXPECT_TRUE(url.has_opaque_path());
    EXPECT_EQ(url.host(), std::nullopt);
    EXPECT_EQ(url.path(), "someone@example.com");
}

TEST(UrlApi, HostForms) {
    EXPECT_EQ(must_parse("http://0x7f.1/").host(), "127.0.0.1");
    EXPECT_EQ(must_parse("http://[0:0:0:0:0:0:0:1]/").host(), "[::1]");
    EXPECT_EQ(must_parse("http://[1:0:0:2:0:0:0:3]/").host(), "[1:0:0:2::3]");
    EXPECT_EQ(must_parse("http://[::ffff:192.168.0.1]/").host(), "[::ffff:c0a8:1]");
    EXPECT_EQ(must_parse("http://b\xC3\xBC" "cher.de/").host(), "xn--bcher-kva.de");
    EXPECT_EQ(must_parse("sc://H%41st/").host(), "H%41st");
    EXPECT_FALSE(platform::url::parse("http://1.2.3.256/").ok());
    EXPECT_FALSE(platform::url::parse("http://foo.0x/").ok());
}

TEST(UrlApi, WindowsDriveLetterQuirks) {
    EXPECT_EQ(must_parse("file:c:\\foo\\bar").href(), "file:///c:/foo/bar");
    EXPECT_EQ(must_parse("file:///C|/x").href(), "file:///C:/x");
    auto up = platform::url::parse("../../..", "file:///C:/a/b");
    ASSERT_TRUE(up.ok());
    EXPECT_EQ(up->href(), "file:///C:/");
}

TEST(UrlApi, RelativeReferences) {
    auto base = platform::url::parse("http://127.0.0.1:43123/app/index.html?q");
    ASSERT_TRUE(base.ok());
    auto url = platform::url::parse("../img/a b.png#f", &*base);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->href(), "http://127.0.0.1:43123/img/a%20b.png#f");
    auto query_only = platform::url::parse("?x", &*base);
    ASSERT_TRUE(query_only.ok());
    EXPECT_EQ(query_only->href(), "http://127.0.0.1:43123/app/index.html?x");
}

TEST(UrlApi, ErrorTextsNameWhatFailed) {
    auto relative = platform::url::parse("/just/a/path");
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error(), "invalid URL: relative URL without a base");
    auto port = platform::url::parse("http://a:99999/");
    ASSERT_FALSE(port.ok());
    EXPECT_NE(port.error().find("port"), std::string::npos);
    auto base = platform::url::parse("x", std::string_view("not a url"));
    ASSERT_FALSE(base.ok());
    EXPECT_NE(base.error().find("base"), std::string::npos);
}

TEST(UrlApi, SettersApplyTheirStateOverrides) {
    Url url = must_parse("https://example.com/a?old#old");
    url.set_query("x=1 2&y='");
    EXPECT_EQ(url.query(), "x=1%202&y=%27");
    url.set_query(std::nullopt);
    EXPECT_EQ(url.query(), std::nullopt);
    url.set_query("");
    EXPECT_EQ(url.href(), "https://example.com/a?#old");
    url.set_fragment("a b`");
    EXPECT_EQ(url.fragment(), "a%20b%60");
    url.set_fragment(std::nullopt);
    EXPECT_EQ(url.href(), "https://example.com/a?");
    ASSERT_TRUE(url.set_pathname("/one/../two\\three four").ok());
    EXPECT_EQ(url.pathname(), "/two/three%20four");
    ASSERT_TRUE(url.set_pathname("no-slash").ok());
    EXPECT_EQ(url.pathname(), "/no-slash");

    Url opaque = must_parse("data:text/plain,hi");
    EXPECT_FALSE(opaque.set_pathname("/x").ok());
    opaque.set_query("q");
    EXPECT_EQ(opaque.href(), "data:text/plain,hi?q");
}

TEST(UrlApi, InvalidUtf8BecomesReplacementCharacters) {
    const Url url = must_parse("http://a/\xFF?\xC3");
    EXPECT_EQ(url.pathname(), "/%EF%BF%BD");
    EXPECT_EQ(url.query(), "%EF%BF%BD");
}

TEST(UrlApi, BlobOrigins) {
    EXPECT_EQ(must_parse("blob:https://a.example:8443/uuid").origin(), "https://a.example:8443");
    EXPECT_EQ(must_parse("blob:ftp://a.example/uuid").origin(), "null");
    EXPECT_EQ(must_parse("blob:nothing").origin(), "null");
}

// The scheme read from the input's start is the one the parser gives it.
TEST(UrlApi, SchemeOfReadsTheSchemeAsTheParserDoes) {
    const struct {
        std::string input;
        std::optional<std::string> scheme;
    } cases[] = {
        {"lumovane://auth/callback?code=1", "lumovane"},
        {"LuMoVaNe://auth/", "lumovane"},
        {" \x01\x1f lumovane:x", "lumovane"},
        {"lu\tmo\nva\rne:x", "lumovane"},
        {"a+b-c.d9:", "a+b-c.d9"},
        {"https://example.com/", "https"},
        {"", std::nullopt},
        {":x", std::nullopt},
        {"9lumovane:x", std::nullopt},
        {"lumovane", std::nullopt},
        {"lumo vane:x", std::nullopt},
        {"/tmp/lumovane:x", std::nullopt},
        {"lumovane_x:y", std::nullopt},
        {"l\xc3\xbcmovane:x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(platform::url::scheme_of(c.input), c.scheme);
        // Where the parser takes the input as an absolute URL, it agrees.
        auto parsed = platform::url::parse(c.input);
        if (c.scheme && parsed.ok()) {
            EXPECT_EQ(parsed->scheme(), *c.scheme);
        }
        if (!c.scheme) {
            EXPECT_FALSE(parsed.ok());
        }
    }
    // Read from the start alone: the length of the rest changes nothing.
    EXPECT_EQ(platform::url::scheme_of("lumovane:" + std::string(1 << 20, 'a')), "lumovane");
}

}  // namespace
