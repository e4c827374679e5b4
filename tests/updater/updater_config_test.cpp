/*
 * Follows the updater configuration from its JSON text to a built updater, and checks the version
 * and link rules that go with it. Parsing ends in one of three ways: an error, success without a
 * configuration, or a configuration with trimmed values. Building takes such a configuration,
 * checks the key and the endpoints itself, and reports a problem as a failed update error. The
 * remaining tables pin which release versions count as acceptable or newer, and which release
 * notes links are kept.
 */
#include <gtest/gtest.h>

#include "platform/json/json_reader.h"
#include "platform/url/url.h"
#include "src/updater/updater_config.h"

namespace {

using namespace lumovane;

// Used in the rows that are about endpoints, so that the expected complaint concerns the address
// and not the key.
constexpr const char* kKeyLine = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";

// Joins the parts without escaping. The key must therefore contain no quotes or backslashes, and
// the endpoints must already be a complete JSON array.
std::string config_text(const std::string& pubkey, const std::string& endpoints) {
    return "{\"pubkey\":\"" + pubkey + "\",\"endpoints\":" + endpoints + "}";
}

// Values are trimmed and blank endpoints dropped before the list is tested for emptiness, so a
// list of blanks fails just like an empty one. The positions in the JSON errors are those of the
// last character read: {"pubkey":"key"} is 16 characters long, and the missing field is noticed at
// its closing brace, in column 16.
TEST(UpdaterConfig, ValidationTable) {
    // Taken from the URL parser so that its wording is not repeated here. The matching row has a
    // leading space, which must be gone both when parsing and in the message.
    std::string url_message = platform::url::parse("download.lumovane.com/latest.json").error();
    struct {
        std::string text;
        std::string error;  // empty: valid
        std::vector<std::string> endpoints;
    } cases[] = {
        {config_text(" key ", "[\" \",\" https://u.example/latest.json \",\"\"]"), "", {"https://u.example/latest.json"}},
        {config_text("key", "[\"https://a.example/1\",\"https://b.example/2\"]"), "",
         {"https://a.example/1", "https://b.example/2"}},
        {config_text("key", "[\" \",\"\"]"), "updater endpoints are empty", {}},
        {config_text("key", "[]"), "updater endpoints are empty", {}},
        {config_text("key", "[\"http://u.example/latest.json\"]"),
         "updater endpoint must use HTTPS: http://u.example/latest.json", {}},
        {config_text("key", "[\" download.lumovane.com/latest.json\"]"),
         "invalid updater endpoint download.lumovane.com/latest.json: " + url_message, {}},
        // The parser would take "desktop" for the host of these.
        {config_text("key", "[\"https:///desktop/stable/latest.json\"]"),
         "invalid updater endpoint https:///desktop/stable/latest.json: the URL has no host", {}},
        {config_text("key", "[\"https:desktop/latest.json\"]"),
         "invalid updater endpoint https:desktop/latest.json: the URL has no host", {}},
        // The key is examined before the endpoints.
        {config_text("  ", "[\"http://u.example\"]"), "updater pubkey is empty", {}},
        {"{\"pubkey\":\"key\"}", "missing field `endpoints` at line 1 column 16", {}},
        {"{\"pubkey\":1,\"endpoints\":[]}", "invalid type: integer `1`, expected a string at line 1 column 11", {}},
        {"[\"key\"]", "invalid length 1, expected struct DesktopUpdaterConfig with 2 elements at line 1 column 7", {}},
        {"\"text\"", "invalid type: string \"text\", expected struct DesktopUpdaterConfig at line 1 column 6", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto config = parse_desktop_updater_config(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(config.ok()) << config.error();
            // Success alone is not enough, because blank text also succeeds but holds no
            // configuration.
            ASSERT_TRUE(config->has_value());
            EXPECT_EQ((*config)->endpoints, c.endpoints);
            EXPECT_EQ((*config)->pubkey, "key");
        } else {
            ASSERT_FALSE(config.ok());
            EXPECT_EQ(config.error(), c.error);
        }
    }
}

// Blank text is a valid way to say that there is no updater. It must stay distinct from broken
// text, which is an error.
TEST(UpdaterConfig, BlankTextMeansNoUpdater) {
    for (const char* text : {"", "  \n\t "}) {
        auto config = parse_desktop_updater_config(text);
        ASSERT_TRUE(config.ok());
        EXPECT_FALSE(config->has_value());
    }
}

// Without an argument, the parser reads the built-in text. Building an updater from the result
// shows that its key and endpoint pass the stricter checks of that step, beyond being present.
TEST(UpdaterConfig, TheBuiltInConfigurationIsTheApplicationContextsAndBuildsAnUpdater) {
    auto config = parse_desktop_updater_config();
    ASSERT_TRUE(config.ok()) << config.error();
    ASSERT_TRUE(config->has_value());
    ASSERT_EQ((*config)->endpoints.size(), 1u);
    auto endpoint = platform::url::parse((*config)->endpoints[0]);
    ASSERT_TRUE(endpoint.ok());
    EXPECT_EQ(endpoint->path(), "/desktop/stable/latest.json");

    auto updater = build_desktop_updater(**config, UpdateVersionAcceptance::AtLeastCurrent);
    ASSERT_TRUE(updater.ok()) << updater.error();
    // The configuration has no timeout field, so this value is set while building.
    EXPECT_EQ(updater->request_timeout, std::chrono::seconds(30));
    EXPECT_EQ(updater->endpoints.size(), 1u);
}

// These configurations are made directly and never go through the parser, so building has to make
// the endpoint checks itself. In the second row the first endpoint is fine and the second is not:
// one bad endpoint fails the whole build.
TEST(UpdaterConfig, BuildingFailsWithTheReasonAsFailed) {
    struct {
        DesktopUpdaterConfig config;
        std::string error;
    } cases[] = {
        {{"not a key", {"https://u.example/latest.json"}}, "invalid minisign public key: not Base64"},
        {{kKeyLine, {"https://u.example/a", "no scheme"}},
         "invalid updater endpoint no scheme: " + platform::url::parse("no scheme").error()},
        {{kKeyLine, {"http://u.example/a"}}, "updater endpoint must use HTTPS: http://u.example/a"},
        {{kKeyLine, {"https:///a"}}, "invalid updater endpoint https:///a: the URL has no host"},
    };
    for (const auto& c : cases) {
        auto updater = build_desktop_updater(c.config, UpdateVersionAcceptance::NewerThanCurrent);
        ASSERT_FALSE(updater.ok());
        // Compared as an error value and not only as text, since localization depends on the kind.
        EXPECT_EQ(updater.error_value(), update_error::failed(c.error));
    }
}

// Meant for the literals in the table below, which are all valid versions; the result is unwrapped
// without a check or a message of its own.
platform::semver::Version version(const char* text) { return platform::semver::parse(text).value(); }

// The two rules differ only when both versions rank the same: 1.5.0 against 1.5.0 is accepted by
// the first and refused by the second. Build metadata does not count, so 1.5.0+build.7 ranks as
// equal. A pre-release comes before its release, and rc.10 follows rc.2 because the numbers are
// compared as numbers.
TEST(UpdaterConfig, ComparatorsAndTheirChoice) {
    struct {
        const char* running;
        const char* release;
        bool at_least;
        bool newer;
    } cases[] = {
        {"1.5.0", "1.5.0", true, false},      {"1.5.0", "1.5.1", true, true},
        {"1.5.0", "1.4.9", false, false},     {"1.5.0", "1.5.0-rc.1", false, false},
        {"1.5.0-rc.1", "1.5.0", true, true},  {"1.5.0", "1.5.0+build.7", true, false},
        {"1.5.0-rc.2", "1.5.0-rc.10", true, true},
    };
    // Only the acceptance is set, because the choice between the two comparators depends on
    // nothing else in the updater.
    DesktopUpdater at_least;
    at_least.acceptance = UpdateVersionAcceptance::AtLeastCurrent;
    DesktopUpdater newer;
    newer.acceptance = UpdateVersionAcceptance::NewerThanCurrent;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.running) + " -> " + c.release);
        // The running version comes first and the release second; swapping them would reverse the
        // unequal rows.
        EXPECT_EQ(update_version_at_least_current(version(c.running), version(c.release)), c.at_least);
        EXPECT_EQ(update_version_newer_than_current(version(c.running), version(c.release)), c.newer);
        EXPECT_EQ(at_least.accepts(version(c.running), version(c.release)), c.at_least);
        EXPECT_EQ(newer.accepts(version(c.running), version(c.release)), c.newer);
    }
}

// Works on raw text and answers false when either side is not a full semantic version, so a
// damaged value never looks like an update. Nothing is repaired first: a leading space, a "v" or a
// missing third number is enough to refuse. 1.10.0 is above 1.2.0 because 10 is compared with 2 as
// a number.
TEST(UpdaterConfig, IsNewerVersionTable) {
    struct {
        const char* current;
        const char* candidate;
        bool newer;
    } cases[] = {
        {"1.2.0", "1.2.0-beta.1", false}, {"1.2.0-beta.1", "1.2.0", true}, {"1.2.0", "1.2.0+build.7", false},
        {"1.2", "1.3.0", false},          {"1.2.0", "1.3", false},         {"1.2.0", "v1.3.0", false},
        {"1.2.0", "1.10.0", true},        {"1.2.0", " 1.3.0", false},      {"", "1.0.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_version(c.current, c.candidate), c.newer) << c.current << " -> " << c.candidate;
    }
}

// Three entry points share one table so that they cannot drift apart: plain optional text, a
// manifest field and the strict form. The first two answer a bad link with nothing, while the
// strict one gives an error.
TEST(UpdaterConfig, ReleaseNotesUrlRules) {
    struct {
        std::optional<std::string> text;
        std::optional<std::string> accepted;
    } cases[] = {
        {"  https://lumovane.com/releases/1.6.0?x=1#notes \n", "https://lumovane.com/releases/1.6.0?x=1#notes"},
        // Kept as written, not in the parser's normalized form.
        {"https://LUMOVANE.com/a/../b", "https://LUMOVANE.com/a/../b"},
        {"http://lumovane.com/releases", std::nullopt},
        {"https:", std::nullopt},
        {"mailto:team@lumovane.com", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        EXPECT_EQ(parse_release_notes_url(c.text), c.accepted);
        // The other two take an actual string, so the absent row applies only to the optional
        // form.
        if (c.text) {
            auto document = platform::json::Value::object({{"release_notes_url", *c.text}});
            EXPECT_EQ(release_notes_url_from_manifest(document), c.accepted);
            auto required = require_https_release_notes_url(*c.text);
            EXPECT_EQ(required.ok(), c.accepted.has_value());
            if (required.ok()) {
                // The strict form returns a parsed URL, so it is compared in the parser's
                // normalized form, unlike the accepted text above.
                EXPECT_EQ(required->href(), platform::url::parse(*c.accepted)->href());
            } else {
                EXPECT_EQ(required.error(), "Release notes URL must use HTTPS.");
            }
        }
    }
}

// The link is optional, so a number, a null, a list or a missing key counts as no link and not as
// an error. The last document is not even an object, and the lookup must cope with that too.
TEST(UpdaterConfig, ReleaseNotesUrlOfAnotherTypeOrMissingIsAbsent) {
    for (const char* document : {R"({"release_notes_url": 5})", R"({"release_notes_url": null})",
                                 R"({"release_notes_url": ["https://a.example"]})", R"({"notes": "x"})", "[]"}) {
        auto value = platform::json::parse(document);
        ASSERT_TRUE(value.ok());
        EXPECT_FALSE(release_notes_url_from_manifest(*value)) << document;
    }
}

}  // namespace
