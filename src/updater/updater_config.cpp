/*
 * Turns the build's public key and update endpoint into checked updater settings, and judges
 * release versions and release-notes links. The built-in values are written as JSON and read back
 * by the general parser, so they pass the same checks as any other configuration text.
 * build_desktop_updater then turns the checked strings into a parsed key and parsed URLs.
 * Endpoints go through parse_updater_endpoint in both stages, and the release-notes functions all
 * rest on parse_release_notes_url, so a rule changed in either helper changes for every user of
 * it.
 */
#include "src/updater/updater_config.h"

#include "context/app_context.h"
#include "platform/core/utf8.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "src/settings/runtime_config.h"

namespace lumovane {
namespace {

namespace json = platform::json;
using platform::make_error;

// One field table serves both encoding and decoding, so the text the build writes is always in the
// form the parser expects. It is built on first use and then shared.
const json::Record<DesktopUpdaterConfig>& desktop_updater_config_record() {
    static const auto record = json::Record<DesktopUpdaterConfig>("DesktopUpdaterConfig")
                                   .field("pubkey", &DesktopUpdaterConfig::pubkey)
                                   .field("endpoints", &DesktopUpdaterConfig::endpoints);
    return record;
}

std::string invalid_endpoint_text(std::string_view entry, std::string_view parser_message) {
    return "invalid updater endpoint " + std::string(entry) + ": " + std::string(parser_message);
}

// The URL parser skips any run of slashes after "https:", so "https:///a/b"
// would name the host "a"; an endpoint must spell its host out.
bool names_its_host(std::string_view entry) {
    auto colon = entry.find(':');
    std::string_view rest = colon == std::string_view::npos ? entry : entry.substr(colon + 1);
    return rest.size() > 2 && rest.starts_with("//") && std::string_view("/\\?#").find(rest[2]) == std::string_view::npos;
}

platform::Result<platform::url::Url> parse_updater_endpoint(const std::string& entry) {
    auto url = platform::url::parse(entry);
    if (!url) return make_error(invalid_endpoint_text(entry, url.error()));
    if (url->scheme() != "https") return make_error("updater endpoint must use HTTPS: " + entry);
    if (!names_its_host(entry)) return make_error(invalid_endpoint_text(entry, "the URL has no host"));
    return url;
}

}  // namespace

std::string builtin_desktop_updater_config_text() {
    // A blank key must give empty text, not JSON with an empty pubkey: the parser takes empty text
    // as "no updater" but reports an empty pubkey as an error.
    if (platform::utf8::trim_white_space(updater_public_key()).empty()) return {};
    const DesktopUpdaterConfig config{std::string(updater_public_key()), {std::string(update_endpoint())}};
    return json::encode(desktop_updater_config_record(), config);
}

platform::Result<std::optional<DesktopUpdaterConfig>> parse_desktop_updater_config(std::string_view text) {
    using Parsed = std::optional<DesktopUpdaterConfig>;
    text = platform::utf8::trim_white_space(text);
    if (text.empty()) return Parsed();
    DesktopUpdaterConfig read = TRY(json::decode(text, desktop_updater_config_record()));

    // Only trimmed values are copied from what was decoded, so surrounding blanks do not reach the
    // URL parser or the result.
    DesktopUpdaterConfig config;
    config.pubkey = std::string(platform::utf8::trim_white_space(read.pubkey));
    // Only emptiness is checked here. Whether the key can be decoded shows later, in
    // build_desktop_updater.
    if (config.pubkey.empty()) return make_error("updater pubkey is empty");
    for (const std::string& entry : read.endpoints) {
        std::string_view trimmed = platform::utf8::trim_white_space(entry);
        if (!trimmed.empty()) config.endpoints.emplace_back(trimmed);
    }
    if (config.endpoints.empty()) return make_error("updater endpoints are empty");
    // One bad endpoint refuses the whole configuration, even when the others are usable. The
    // parsed URLs are discarded, since the configuration keeps text.
    for (const std::string& entry : config.endpoints)
        if (auto url = parse_updater_endpoint(entry); !url) return make_error(url.error());
    return Parsed(std::move(config));
}

platform::Result<std::optional<DesktopUpdaterConfig>> parse_desktop_updater_config() {
    return parse_desktop_updater_config(builtin_desktop_updater_config_text());
}

bool update_version_at_least_current(const platform::semver::Version& running,
                                     const platform::semver::Version& release) {
    return release >= running;
}

bool update_version_newer_than_current(const platform::semver::Version& running,
                                       const platform::semver::Version& release) {
    return release > running;
}

// Text that is not a version on either side gives false, so an unreadable version is never
// reported as newer.
bool is_newer_version(std::string_view current, std::string_view candidate) {
    auto current_version = platform::semver::parse(current);
    auto candidate_version = platform::semver::parse(candidate);
    return current_version && candidate_version && update_version_newer_than_current(*current_version, *candidate_version);
}

bool DesktopUpdater::accepts(const platform::semver::Version& running, const platform::semver::Version& release) const {
    // The two modes differ only for an equal release: running 1.4.0 against release 1.4.0 is
    // accepted by AtLeastCurrent and refused by NewerThanCurrent. An older release fails both.
    return acceptance == UpdateVersionAcceptance::AtLeastCurrent ? update_version_at_least_current(running, release)
                                                                  : update_version_newer_than_current(running, release);
}

// Does not rely on the configuration having come through the parser: the struct can be filled by
// hand, so the endpoints are checked again. The first failure ends the build and no partial
// updater is returned. The download floor and the extra CA keep their defaults.
platform::Result<DesktopUpdater> build_desktop_updater(const DesktopUpdaterConfig& config,
                                                    UpdateVersionAcceptance acceptance) {
    DesktopUpdater updater;
    auto key = minisign::parse_public_key(config.pubkey);
    if (!key) return update_error::failed(key.error());
    updater.public_key = *key;
    for (const std::string& entry : config.endpoints) {
        // The client speaks HTTPS only; an http endpoint would give up the transport's protection.
        auto url = parse_updater_endpoint(entry);
        if (!url) return update_error::failed(url.error());
        updater.endpoints.push_back(std::move(url).value());
    }
    updater.acceptance = acceptance;
    updater.request_timeout = kUpdaterRequestTimeout;
    return updater;
}

std::optional<std::string> parse_release_notes_url(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = platform::utf8::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    auto url = platform::url::parse(trimmed);
    if (!url || url->scheme() != "https" || !url->host() || url->host()->empty()) return std::nullopt;
    // The caller gets its own text back, trimmed but not rewritten into the parser's serialized
    // form.
    return std::string(trimmed);
}

std::optional<std::string> release_notes_url_from_manifest(const json::Value& document) {
    const json::Value* member = document.find("release_notes_url");
    // A missing member and one that is not a string, such as null or a number, both end as no
    // link, so a malformed link does not make the release document fail.
    const std::string* text = member ? member->as_string() : nullptr;
    if (!text) return std::nullopt;
    return parse_release_notes_url(*text);
}

platform::Result<platform::url::Url> require_https_release_notes_url(std::string_view text) {
    auto accepted = parse_release_notes_url(text);
    if (!accepted) return make_error(std::string(kReleaseNotesUrlMustUseHttps));
    // The first step returns text, so the URL is parsed once more for its parts. Both failures
    // give the same message.
    auto url = platform::url::parse(*accepted);
    if (!url) return make_error(std::string(kReleaseNotesUrlMustUseHttps));
    return url;
}

}  // namespace lumovane
