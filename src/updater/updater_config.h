#pragma once
// The built-in updater configuration, the updater settings built from it,
// the version comparators and the rules for release-notes URLs.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/semver/semver.h"
#include "platform/url/url.h"
#include "src/updater/minisign.h"
#include "src/updater/update_runtime_state.h"

namespace lumovane {

struct DesktopUpdaterConfig {
    std::string pubkey;                  // trimmed, not empty
    std::vector<std::string> endpoints;  // trimmed, not empty, each an https URL
    friend bool operator==(const DesktopUpdaterConfig&, const DesktopUpdaterConfig&) = default;
};

// The configuration this build carries, as JSON text made from the update
// feed and public key of the application context; empty when the build has
// no public key, since nothing could be verified then.
std::string builtin_desktop_updater_config_text();

// Nothing: no updater in this build (blank text). An error text: the
// configuration is unusable. Otherwise the validated configuration.
platform::Result<std::optional<DesktopUpdaterConfig>> parse_desktop_updater_config(std::string_view text);
platform::Result<std::optional<DesktopUpdaterConfig>> parse_desktop_updater_config();

// Which releases the updater reports: the checks also want the running
// version itself (to show its notes); the install only a newer one.
enum class UpdateVersionAcceptance { AtLeastCurrent, NewerThanCurrent };

bool update_version_at_least_current(const platform::semver::Version& running, const platform::semver::Version& release);
bool update_version_newer_than_current(const platform::semver::Version& running,
                                       const platform::semver::Version& release);

// True only when both texts are semantic versions and the candidate ranks
// higher (build metadata does not count).
bool is_newer_version(std::string_view current, std::string_view candidate);

inline constexpr std::chrono::seconds kUpdaterRequestTimeout{30};

// The slowest package download that still counts as progress: a host that
// trickles bytes would otherwise hold the one update operation for ever,
// and an install from the main window cannot be cancelled.
struct UpdateDownloadFloor {
    std::uint32_t bytes_per_second = 1024;
    std::chrono::seconds span{30};
};

// What the signed-package client needs for one use: the key to verify with,
// the endpoints to ask in order, which releases count and the time-outs.
struct DesktopUpdater {
    minisign::PublicKey public_key;
    std::vector<platform::url::Url> endpoints;
    UpdateVersionAcceptance acceptance = UpdateVersionAcceptance::NewerThanCurrent;
    std::chrono::seconds request_timeout = kUpdaterRequestTimeout;
    UpdateDownloadFloor download_floor;
    // One more CA trusted beside the built-in roots (test builds only).
    std::optional<std::string> extra_ca_file;

    bool accepts(const platform::semver::Version& running, const platform::semver::Version& release) const;
};

// Fails with `Failed` and the text of what could not be used.
platform::Result<DesktopUpdater> build_desktop_updater(const DesktopUpdaterConfig& config,
                                                    UpdateVersionAcceptance acceptance);

inline constexpr std::string_view kReleaseNotesUrlMustUseHttps = "Release notes URL must use HTTPS.";

// The trimmed text when it is an https URL with a host, else nothing.
std::optional<std::string> parse_release_notes_url(std::optional<std::string_view> text);
// The top-level `release_notes_url` of a release document when it is a
// string that passes parse_release_notes_url.
std::optional<std::string> release_notes_url_from_manifest(const platform::json::Value& document);
// The accepted URL, parsed, or "Release notes URL must use HTTPS.".
platform::Result<platform::url::Url> require_https_release_notes_url(std::string_view text);

}  // namespace lumovane
