#pragma once
// The update feed's answer: HTTP 204 means there is no update; 200 carries the
// release document
//   {"version", "notes", "pub_date", "release_notes_url",
//    "platforms": {"linux-x86_64": {"url", "signature"}}}
// where `signature` is the Base64 of the whole minisign signature file of
// the package. Decoding is separate from fetching so that every rule here can
// be tested without a server.

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/rfc3339/rfc3339.h"
#include "src/updater/minisign.h"

namespace lumovane {

inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

// A release the feed offers, with what is needed to fetch and verify its
// package. Copies are independent.
struct DesktopUpdateRelease {
    std::string version;  // as the feed wrote it; a semantic version
    std::optional<std::string> notes;
    std::optional<platform::rfc3339::DateTime> date;
    std::string package_url;  // https, as the URL parser serializes it
    minisign::Signature signature;
    platform::json::Value document;  // the whole release document
};

// Nothing for 204; the release for a valid 200 document; an error text for
// any other status and for a document that breaks a rule above.
platform::Result<std::optional<DesktopUpdateRelease>> decode_update_feed(int http_status, std::string_view body);

}  // namespace lumovane
