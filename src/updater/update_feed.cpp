#include "src/updater/update_feed.h"

#include "platform/json/json_reader.h"
#include "platform/semver/semver.h"
#include "platform/url/url.h"

namespace lumovane {
namespace {

namespace json = platform::json;
using platform::make_error;

struct FeedPackage {
    std::string url;
    std::string signature;
};

struct FeedPlatforms {
    std::optional<FeedPackage> linux_x86_64;
};

// `release_notes_url` is left out on purpose: any value is allowed there and
// a value that is not an https URL only means the release has no notes link.
struct FeedDocument {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    FeedPlatforms platforms;
};

const json::Record<FeedDocument>& feed_document_record() {
    static const auto package = json::Record<FeedPackage>("UpdatePackage")
                                    .field("url", &FeedPackage::url)
                                    .field("signature", &FeedPackage::signature);
    static const auto platforms = json::Record<FeedPlatforms>("UpdatePlatforms")
                                      .field(std::string(kUpdatePlatformKey), &FeedPlatforms::linux_x86_64, package);
    static const auto record = json::Record<FeedDocument>("UpdateRelease")
                                   .field("version", &FeedDocument::version)
                                   .field("notes", &FeedDocument::notes)
                                   .field("pub_date", &FeedDocument::pub_date)
                                   .field("platforms", &FeedDocument::platforms, platforms);
    return record;
}

}  // namespace

platform::Result<std::optional<DesktopUpdateRelease>> decode_update_feed(int http_status, std::string_view body) {
    if (http_status == 204) return std::optional<DesktopUpdateRelease>();
    if (http_status != 200) return make_error("the update feed answered HTTP status " + std::to_string(http_status));

    auto document = json::parse(body);
    if (!document) return make_error("invalid update feed document: " + document.error());
    auto fields = json::decode_value(*document, body, feed_document_record());
    if (!fields) return make_error("invalid update feed document: " + fields.error());

    DesktopUpdateRelease release;
    release.version = fields->version;
    if (!platform::semver::parse(release.version))
        return make_error("the update feed's version is not a semantic version: " + release.version);
    release.notes = std::move(fields->notes);
    if (fields->pub_date) {
        auto date = platform::rfc3339::parse_date_time(*fields->pub_date);
        if (!date) return make_error("the update feed's pub_date is not an RFC 3339 date-time: " + *fields->pub_date);
        release.date = *date;
    }

    if (!fields->platforms.linux_x86_64)
        return make_error("the update feed offers no package for " + std::string(kUpdatePlatformKey));
    const FeedPackage& package = *fields->platforms.linux_x86_64;
    auto url = platform::url::parse(package.url);
    if (!url) return make_error("invalid update package URL " + package.url + ": " + url.error());
    if (url->scheme() != "https") return make_error("the update package URL must use HTTPS: " + package.url);
    // What is fetched is what was judged: the parser's serialization, not
    // the text, which another URL reader could take to mean another place.
    release.package_url = url->href();
    auto signature = minisign::parse_signature_base64(package.signature);
    if (!signature) return make_error("the update package signature is unusable: " + signature.error());
    release.signature = std::move(signature).value();
    release.document = std::move(document).value();
    return std::optional<DesktopUpdateRelease>(std::move(release));
}

}  // namespace lumovane
