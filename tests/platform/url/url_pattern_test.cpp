// The URL patterns the access policy writes, the access-policy widening, and
// the refusal of every syntax outside the subset.

#include <gtest/gtest.h>

#include "platform/url/url_pattern.h"

namespace {

using platform::url::UrlPattern;

// One row of a table. The url may also be text that does not parse, in which case just the text
// overload of matches is checked.
struct MatchCase {
    const char* pattern;
    const char* url;
    bool matches;
};

// Compiles each pattern with the same widening and asks twice, once with the URL as text and once
// as a parsed Url, so both overloads of matches have to agree with the table. Each pattern has to
// compile: a failed ASSERT_TRUE returns from this function, and the rows after it do not run.
void run_cases(const std::vector<MatchCase>& cases, UrlPattern::Widening widening) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
        auto pattern = UrlPattern::compile(c.pattern, widening);
        ASSERT_TRUE(pattern.ok()) << pattern.error();
        // The explicit std::string_view selects the overload that takes text and has to cope with
        // text that is no URL.
        EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.matches);
        auto url = platform::url::parse(c.url);
        // The row "not a url" stops here: there is no Url to pass, and the text overload has
        // already had to answer false for it.
        if (url.ok()) {
            EXPECT_EQ(pattern->matches(*url), c.matches);
        }
    }
}

TEST(UrlPattern, PatternsOfTheAccessPolicy) {
    // Both sides are compared in the parser's normal form. "[0:0::1]" is shortened to "[::1]" and
    // so matches the escaped "[\:\:1]", and "LOCALHOST" is lowered to "localhost".
    run_cases(
        {
            // The tray panel: the root path admits every path, query and fragment.
            {"lumovane-tray://localhost/", "lumovane-tray://localhost/", true},
            {"lumovane-tray://localhost/", "lumovane-tray://localhost/panel?x=1#y", true},
            {"http://lumovane-tray.localhost/", "http://lumovane-tray.localhost/any/path?q", true},
            {"http://lumovane-tray.localhost/", "http://lumovane-tray.localhost:8080/", false},
            {"lumovane-tray://localhost/", "lumovane-recovery://localhost/", false},
            // The update window: one path, any query and fragment.
            {"lumovane-update://localhost/software-update", "lumovane-update://localhost/software-update?a#c", true},
            {"lumovane-update://localhost/software-update", "lumovane-update://localhost/app-icon.png", false},
            {"lumovane-update://localhost/software-update", "lumovane-update://localhost/software-update/x", false},
            {"http://lumovane-update.localhost/software-update", "http://lumovane-update.localhost/software-update?",
             true},
            // Origins without a path, and with "/*".
            {"lumovane-startup-error://localhost", "lumovane-startup-error://localhost/startup-error", true},
            {"lumovane-startup-error://localhost/*", "lumovane-startup-error://localhost/startup-error", true},
            {"http://lumovane-recovery.localhost", "http://lumovane-recovery.localhost/remote-runtime", true},
            // The local runtime's loopback origins.
            {"http://127.0.0.1:51883", "http://127.0.0.1:51883/", true},
            {"http://127.0.0.1:51883/*", "http://127.0.0.1:51883/settings?tab=1", true},
            {"http://127.0.0.1:51883/*", "http://127.0.0.1:51884/", false},
            {"http://localhost:51883/*", "http://LOCALHOST:51883/x", true},
            {"http://localhost:51883", "http://127.0.0.1:51883/", false},
            // A remote origin, with its default port and with another one.
            {"https://mqtt.example.com", "https://mqtt.example.com:443/app", true},
            {"https://mqtt.example.com/*", "https://mqtt.example.com/app/x", true},
            {"https://mqtt.example.com:8443/*", "https://mqtt.example.com:8443/", true},
            {"https://mqtt.example.com:8443", "https://mqtt.example.com/", false},
            {"https://mqtt.example.com", "http://mqtt.example.com/", false},
            {"https://mqtt.example.com", "https://evil.example.com/", false},
            {"https://mqtt.example.com", "https://user@mqtt.example.com/", true},
            // Wildcard components.
            {"*://localhost/", "lumovane-anything://localhost/x", true},
            {"https://*:8443/", "https://any.example:8443/x", true},
            {"https://*:8443/", "https://any.example/x", false},
            // Text that is no URL matches nothing.
            {"https://mqtt.example.com", "not a url", false},
            // Escaped characters of the pattern syntax are literals.
            {"http://[\\:\\:1]:8080", "http://[::1]:8080/app", true},
            {"http://[\\:\\:1]:8080/*", "http://[0:0::1]:8080/", true},
            {"http://[\\:\\:1]:8080/*", "http://[::2]:8080/", false},
            {"http://[\\:\\:1]:8080/*", "http://[::1]/", false},
            {"https://a\\{b\\}.example/*", "https://a{b}.example/x", true},
            {"https://a\\*b.example", "https://axb.example/", false},
            {"https://a.example/\\*", "https://a.example/*", true},
            {"https://a.example/\\*", "https://a.example/x", false},
        },
        UrlPattern::Widening::access_policy);
}

// Every origin the URL parser accepts, its host escaped, matches its own
// pages and no other host's.
TEST(UrlPattern, AnEscapedOriginMatchesItselfLiterally) {
    // Most of these hosts hold characters that have a meaning in patterns: the colons of IPv6
    // addresses, braces, parentheses, "+" and "*".
    for (const char* origin : {"http://[::1]:8080", "https://[2001:db8::7]", "http://a{b}.example:81",
                               "https://a(b)+c*d.example", "http://127.0.0.1:51883", "https://x.example"}) {
        SCOPED_TRACE(origin);
        auto url = platform::url::parse(std::string(origin) + "/");
        ASSERT_TRUE(url.ok()) << url.error();
        // Makes sure the listed origin is already in normal form, with a lower-case host and no
        // default port. Otherwise the pattern built from the parsed parts and the URL built from
        // the listed text could differ.
        ASSERT_EQ(url->origin(), origin);
        // The host can be read without a check, since an http or https URL that parses has one.
        const std::string host = *url->host();
        // Only the host is escaped. The "://" and the colon before the port have to keep their
        // meaning as pattern syntax, while a bare "[::1]" would be refused, as
        // RefusesSyntaxOutsideTheSubset shows.
        std::string pattern = url->scheme() + "://" + platform::url::escape_pattern_string(host);
        if (!url->port_text().empty()) pattern += ":" + url->port_text();
        for (const std::string& form : {pattern, pattern + "/*"}) {
            auto compiled = UrlPattern::compile(form);
            ASSERT_TRUE(compiled.ok()) << form << ": " << compiled.error();
            // The hostname component is pattern text, so it keeps its backslashes and is compared
            // with the escaped host, not with the host itself.
            EXPECT_EQ(compiled->component(UrlPattern::Component::hostname), platform::url::escape_pattern_string(host));
            EXPECT_TRUE(compiled->matches(std::string_view(std::string(origin) + "/page?q#f")));
            EXPECT_FALSE(compiled->matches(std::string_view("https://other.example/")));
        }
    }
}

TEST(UrlPattern, StandardFormWithoutWidening) {
    // The later rows check that pattern and URL are normalized alike. The space in "b c" becomes
    // "%20", the host with an umlaut becomes its "xn--" form, and port 80 is dropped for http.
    run_cases(
        {
            {"https://a.example/", "https://a.example/", true},
            {"https://a.example/", "https://a.example:8443/", false},
            {"https://a.example/", "https://a.example/x", false},
            {"https://a.example/", "https://a.example/?q#f", true},
            {"https://a.example/#f", "https://a.example/?q#f", false},
            {"https://a.example/?q", "https://a.example/?q#f", true},
            {"https://a.example/app/*", "https://a.example/app/", true},
            {"https://a.example/app/*", "https://a.example/app/x/y", true},
            {"https://a.example/app/*", "https://a.example/app", false},
            {"https://a.example/app/*", "https://a.example/application", false},
            {"https://A.EXAMPLE/b%20c", "https://a.example/b c", true},
            {"http://b\xC3\xBC" "cher.de/", "http://xn--bcher-kva.de/", true},
            {"http://a.example:80/", "http://a.example/", true},
            // ":text" would be a named group; non-special patterns need "//".
            {"mailto://x/", "mailto://x/", true},
        },
        UrlPattern::Widening::none);
}

// Reads back the single components, where a wrong normalization shows directly and not just as a
// failed match.
TEST(UrlPattern, ComponentsAsTheStandardNormalizesThem) {
    auto pattern = UrlPattern::compile("HTTPS://Mqtt.Example.com:8443/app/*", UrlPattern::Widening::none);
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    using C = UrlPattern::Component;
    EXPECT_EQ(pattern->component(C::protocol), "https");
    // User name and password are not in the pattern, so they are wildcards and not empty.
    EXPECT_EQ(pattern->component(C::username), "*");
    EXPECT_EQ(pattern->component(C::password), "*");
    EXPECT_EQ(pattern->component(C::hostname), "mqtt.example.com");
    EXPECT_EQ(pattern->component(C::port), "8443");
    EXPECT_EQ(pattern->component(C::pathname), "/app/*");
    EXPECT_EQ(pattern->component(C::search), "*");
    EXPECT_EQ(pattern->component(C::hash), "*");
    // The text keeps the spelling it was given, upper case included. Only the components are
    // normalized.
    EXPECT_EQ(pattern->text(), "HTTPS://Mqtt.Example.com:8443/app/*");

    // With the default widening, the root path becomes "*", and so do the query and fragment,
    // although "?#" writes both as empty.
    auto widened = UrlPattern::compile("https://a.example/?#");
    ASSERT_TRUE(widened.ok()) << widened.error();
    EXPECT_EQ(widened->component(C::pathname), "*");
    EXPECT_EQ(widened->component(C::search), "*");
    EXPECT_EQ(widened->component(C::hash), "*");
    // The port is not widened. An empty component admits just URLs without an explicit port, so
    // ":8443" would not match.
    EXPECT_EQ(widened->component(C::port), "");

    auto custom = UrlPattern::compile("lumovane-update://localhost/software-update");
    ASSERT_TRUE(custom.ok()) << custom.error();
    // A path other than "/" is left as written. The query is open here simply because the pattern
    // does not mention it.
    EXPECT_EQ(custom->component(C::pathname), "/software-update");
    EXPECT_EQ(custom->component(C::search), "*");
}

TEST(UrlPattern, RefusesSyntaxOutsideTheSubset) {
    struct {
        const char* pattern;
        // A piece of the expected message that names the broken rule. It shows that the pattern
        // was refused for the intended reason and not for some other one.
        const char* error_part;
    } cases[] = {
        {"https://example.com/:id", "named groups"},
        {"https://example.com/(\\d+)", "regular expression groups"},
        {"https://example.com/(foo)", "regular expression groups"},
        {"http{s}?://example.com/", "groups are not supported"},
        {"https://example.com/*?", "modifiers"},
        {"https://example.com/a+", "modifiers"},
        {"https://*.example.com/", "whole component"},
        {"https://example.com/a*b", "pathname"},
        {"https://example.com/app*", "pathname"},
        {"https://example.com/*/x", "pathname"},
        {"https://example.com:80*/", "whole component"},
        {"https://[::1]/", "group name"},
        {"*", "protocol"},
        {"/app/*", "protocol"},
        {"example.com/foo", "protocol"},
        {"https://exa mple.com/", "hostname"},
        {"https://example.com:99999/", "port"},
        {"https://example.com:x/", "port"},
        {"ht tp://example.com/", "protocol"},
        {"https://example.com/\xFF", "UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto pattern = UrlPattern::compile(c.pattern);
        ASSERT_FALSE(pattern.ok());
        EXPECT_NE(pattern.error().find(c.error_part), std::string::npos) << pattern.error();
        // Whatever the rule, the message also has to say that a URL pattern was at fault.
        EXPECT_NE(pattern.error().find("URL pattern"), std::string::npos) << pattern.error();
    }
}

}  // namespace
