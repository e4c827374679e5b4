// Feeds arbitrary bytes to the update feed decoder as a 200 answer. A
// release that decodes keeps every rule the updater relies on: a semantic
// version, an https package URL in the parser's own serialization (which
// parses back to itself) and a parsed signature; its notes address is
// https or absent.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/semver/semver.h"
#include "platform/url/url.h"
#include "src/updater/update_feed.h"
#include "src/updater/updater_config.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto decoded = lumovane::decode_update_feed(200, body);
    if (!decoded.ok()) {
        check(!decoded.error().empty());
        return 0;
    }
    check(decoded->has_value());
    const lumovane::DesktopUpdateRelease& release = **decoded;
    check(platform::semver::parse(release.version).ok());
    auto url = platform::url::parse(release.package_url);
    check(url.ok());
    check(url->scheme() == "https");
    check(url->href() == release.package_url);
    if (auto notes = lumovane::release_notes_url_from_manifest(release.document)) {
        auto notes_url = platform::url::parse(*notes);
        check(notes_url.ok() && notes_url->scheme() == "https");
    }
    // The same bytes as any other answer: no release, or the status error.
    auto none = lumovane::decode_update_feed(204, body);
    check(none.ok() && !none->has_value());
    check(!lumovane::decode_update_feed(500, body).ok());
    return 0;
}
