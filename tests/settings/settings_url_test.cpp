#include <gtest/gtest.h>

#include <string>

#include "src/settings/runtime_config.h"
#include "tests/settings/settings_test_support.h"

// The remote server URL rules and the setter that saves a
// server. Kept in a test binary of its own because it needs the URL parser.

namespace lumovane {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(RemoteServerUrl, ChecksInOrderWithTheirTexts) {
    struct {
        const char* input;
        const char* error;     // "" for success
        const char* origin;    // on success
        const char* host;      // on success
    } cases[] = {
        {"", "remote server URL is required", "", ""},
        {" \t\n\xe3\x80\x80", "remote server URL is required", "", ""},
        {"example.com", "invalid remote server URL: relative URL without a base", "", ""},
        {"/path", "invalid remote server URL: relative URL without a base", "", ""},
        {"1http://example.com", "invalid remote server URL: relative URL without a base", "", ""},
        {"http://", "invalid remote server URL: empty host", "", ""},
        {"https://exa mple.com", "invalid remote server URL: invalid domain character", "", ""},
        {"https://example.com:99999", "invalid remote server URL: invalid port number", "", ""},
        {"https://example.com:12a", "invalid remote server URL: invalid port number", "", ""},
        {"https://1.2.3.256", "invalid remote server URL: invalid IPv4 address", "", ""},
        {"https://[::g]", "invalid remote server URL: invalid IPv6 address", "", ""},
        {"https://a\xef\xbf\xbd.com", "invalid remote server URL: invalid international domain name", "", ""},
        {"https://\xe2\x80\x8b/", "invalid remote server URL: empty host", "", ""},
        {"ftp://example.com", "remote server URL must use http:// or https://", "", ""},
        {"file:///tmp/x", "remote server URL must use http:// or https://", "", ""},
        {"mailto:a@example.com", "remote server URL must use http:// or https://", "", ""},
        {"https://*.example.com", "remote server URL must not include wildcard hosts", "", ""},
        {"https://a*b.example.com/", "remote server URL must not include wildcard hosts", "", ""},
        {"https://user@example.com", "remote server URL must not include username or password", "", ""},
        {"https://user:pw@example.com", "remote server URL must not include username or password", "", ""},
        {"https://:pw@example.com", "remote server URL must not include username or password", "", ""},
        {"https://user:pw@*.example.com", "remote server URL must not include wildcard hosts", "", ""},
        {"HTTPS://EXAMPLE.COM:443/Path?q=1#frag", "", "https://example.com", "example.com"},
        {"http://Example.com:80", "", "http://example.com", "example.com"},
        {"http://example.com:8080/x", "", "http://example.com:8080", "example.com"},
        {"https://example.com:80", "", "https://example.com:80", "example.com"},
        {"  https://example.com  ", "", "https://example.com", "example.com"},
        {"http://[::1]:3000/", "", "http://[::1]:3000", "[::1]"},
        {"http://[2001:DB8::1]", "", "http://[2001:db8::1]", "[2001:db8::1]"},
        {"http://127.0.0.1:4000", "", "http://127.0.0.1:4000", "127.0.0.1"},
        {"https://b\xc3\xbc" "cher.de/", "", "https://xn--bcher-kva.de", "xn--bcher-kva.de"},
        {"https://example.com.", "", "https://example.com.", "example.com."},
    };
    for (const auto& c : cases) {
        auto r = validate_remote_server_url(c.input);
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
            EXPECT_EQ(r->base_url, c.origin) << c.input;
            EXPECT_EQ(r->trusted_origin, c.origin) << c.input;
            EXPECT_EQ(r->host, c.host) << c.input;
        } else {
            ASSERT_FALSE(r.ok()) << c.input;
            EXPECT_EQ(r.error(), c.error) << c.input;
        }
    }
}

TEST(RemoteServerUrl, StoredServerMustTrustItsOwnOrigin) {
    RemoteServer ok{"x", "https://EXAMPLE.com/some/path", "https://example.com"};
    auto origin = validate_stored_remote_server(ok);
    ASSERT_TRUE(origin.ok()) << origin.error();
    EXPECT_EQ(*origin, "https://example.com");
    auto root = parse_stored_remote_server(ok);
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_EQ(root->href(), "https://example.com/");

    RemoteServer mismatch{"x", "https://example.com", "https://other.example.com"};
    EXPECT_EQ(validate_stored_remote_server(mismatch).error(), "stored remote server trusted origin does not match base URL");
    EXPECT_EQ(parse_stored_remote_server(mismatch).error(), "stored remote server trusted origin does not match base URL");
    RemoteServer slash{"x", "https://example.com", "https://example.com/"};
    EXPECT_FALSE(validate_stored_remote_server(slash).ok());
    RemoteServer bad{"x", "ftp://example.com", "ftp://example.com"};
    EXPECT_EQ(validate_stored_remote_server(bad).error(), "remote server URL must use http:// or https://");
    EXPECT_EQ(parse_stored_remote_server(bad).error(), "remote server URL must use http:// or https://");
    RemoteServer ipv6{"[::1]", "http://[::1]:3000", "http://[::1]:3000"};
    auto v6 = parse_stored_remote_server(ipv6);
    ASSERT_TRUE(v6.ok());
    EXPECT_EQ(v6->href(), "http://[::1]:3000/");
}

TEST(RemoteServerSetting, StoresTheOriginAndTheName) {
    struct {
        const char* url;
        std::optional<std::string> name;
        const char* stored_name;
        const char* origin;
    } cases[] = {
        {"HTTPS://Example.COM:443/path?q#f", std::nullopt, "example.com", "https://example.com"},
        {"http://example.com:8080", std::string("  Team server \t"), "Team server", "http://example.com:8080"},
        {"http://[::1]:3000", std::nullopt, "[::1]", "http://[::1]:3000"},
        {"https://example.com", std::string(" \xe3\x80\x80 "), "example.com", "https://example.com"},
        {"https://example.com", std::string(""), "example.com", "https://example.com"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        DesktopRuntimeConfig start;
        start.show_tray_icon = true;
        start.locale = Locale::De;
        ASSERT_TRUE(save_desktop_runtime_config(tmp.path(), start).ok());
        std::optional<std::string_view> name;
        if (c.name) name = *c.name;
        auto state = save_remote_server_setting(tmp.path(), c.url, name);
        ASSERT_TRUE(state.ok()) << c.url << ": " << state.error();
        RemoteServer expected{c.stored_name, c.origin, c.origin};
        EXPECT_EQ(state->active_profile, RuntimeProfile::Remote);
        EXPECT_EQ(state->active_remote_server, expected) << c.url;
        auto loaded = load_desktop_runtime_config(tmp.path());
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(loaded->remote_server, expected);
        EXPECT_EQ(loaded->active_profile, RuntimeProfile::Remote);
        EXPECT_TRUE(loaded->show_tray_icon);  // kept, though not honoured under remote
        EXPECT_EQ(loaded->locale, Locale::De);
    }
}

TEST(RemoteServerSetting, AFailedCheckLeavesTheSettingsAsTheyWere) {
    TempDir tmp;
    DesktopRuntimeConfig start;
    start.remote_server = RemoteServer{"old", "https://old.example", "https://old.example"};
    ASSERT_TRUE(save_desktop_runtime_config(tmp.path(), start).ok());
    const std::string before = read_file(tmp.path() / "desktop-runtime.json");
    auto refused = save_remote_server_setting(tmp.path(), "ftp://example.com", std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "remote server URL must use http:// or https://");
    EXPECT_EQ(read_file(tmp.path() / "desktop-runtime.json"), before);

    // The URL is checked before the file is read: a malformed file is not
    // reported for a bad URL, and is reported for a good one.
    testing::write_file(tmp.path() / "desktop-runtime.json", "{");
    EXPECT_EQ(save_remote_server_setting(tmp.path(), "", std::nullopt).error(), "remote server URL is required");
    EXPECT_EQ(save_remote_server_setting(tmp.path(), "https://a.example", std::nullopt).error(),
              "EOF while parsing an object at line 1 column 1");
    EXPECT_EQ(read_file(tmp.path() / "desktop-runtime.json"), "{");
}

TEST(RemoteServerSetting, ReplacesTheStoredServerAndCreatesTheDirectory) {
    TempDir tmp;
    auto dir = tmp.path() / "new" / "com.lumovane.desktop";
    auto first = save_remote_server_setting(dir, "https://a.example", std::string_view("A"));
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = save_remote_server_setting(dir, "https://b.example:8443/x", std::nullopt);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(serialize_runtime_profile_state(*second),
              R"({"active_profile":"remote","active_remote_server":{"name":"b.example","base_url":"https://b.example:8443","trusted_origin":"https://b.example:8443"}})");
    auto back_local = use_local_profile_setting(dir);
    ASSERT_TRUE(back_local.ok());
    EXPECT_EQ(serialize_runtime_profile_state(*back_local),
              R"({"active_profile":"local","active_remote_server":{"name":"b.example","base_url":"https://b.example:8443","trusted_origin":"https://b.example:8443"}})");
    // A failed check after the directory step leaves the created directory.
    TempDir other;
    auto created = other.path() / "made";
    EXPECT_FALSE(save_remote_server_setting(created, "nope", std::nullopt).ok());
    EXPECT_TRUE(std::filesystem::is_directory(created));
    EXPECT_FALSE(std::filesystem::exists(created / "desktop-runtime.json"));
}

}  // namespace
}  // namespace lumovane
