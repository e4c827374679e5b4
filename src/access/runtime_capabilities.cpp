#include "src/access/runtime_capabilities.h"

#include <string>
#include <utility>
#include <vector>

#include "context/shell_constants.h"
#include "platform/url/url.h"
#include "platform/url/url_pattern.h"

namespace lumovane {
namespace {

// Both host names of the loopback runtime. Commands that also check the page
// (the caller guards) admit only 127.0.0.1, the address the shell loads.
std::vector<std::string> loopback_patterns(uint16_t port) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string localhost = "http://localhost:" + std::to_string(port);
    return {origin, origin + "/*", localhost, localhost + "/*"};
}

Capability main_window_capability(std::string identifier, std::string description, std::vector<std::string> urls,
                                  std::vector<std::string> permissions) {
    Capability capability;
    capability.identifier = std::move(identifier);
    capability.description = std::move(description);
    capability.urls = std::move(urls);
    capability.windows = {std::string(kMainWindowLabel)};
    capability.permissions = std::move(permissions);
    return capability;
}

// The origin as a URL pattern that matches it literally: a host may hold
// characters of the pattern syntax (an IPv6 address's ":", a "{").
std::string literal_origin_pattern(std::string_view origin) {
    auto url = platform::url::parse(origin);
    if (!url.ok() || !url->host()) return std::string(origin);
    std::string pattern = url->scheme() + "://" + platform::url::escape_pattern_string(*url->host());
    if (!url->port_text().empty()) pattern += ":" + url->port_text();
    return pattern;
}

}  // namespace

Capability local_runtime_capability(uint16_t port) {
    return main_window_capability(
        "local-runtime-" + std::to_string(port),
        "Allow the selected local desktop runtime origin to use desktop bridge commands", loopback_patterns(port),
        {"core:default", "core:window:allow-start-dragging", "autostart:allow-disable", "autostart:allow-enable",
         "autostart:allow-is-enabled", "clipboard-manager:allow-write-text", "allow-desktop-workspace-actionable",
         "desktop-notification", "desktop-update", "desktop-runtime-profile", "desktop-shell"});
}

Capability credential_recovery_capability(uint16_t port) {
    return main_window_capability("credential-recovery-" + std::to_string(port),
                                  "Allow a token-verified credential recovery runtime to reset local data",
                                  loopback_patterns(port), {"desktop-credential-recovery"});
}

Capability remote_runtime_capability(std::string_view origin) {
    const std::string pattern = literal_origin_pattern(origin);
    return main_window_capability(
        std::string(kRemoteRuntimeCapabilityId),
        "Allow configured Remote Runtime origins to use minimal desktop bridge commands",
        {pattern, pattern + "/*"},
        {"core:app:default", "core:window:default", "core:window:allow-start-dragging", "desktop-notification",
         "desktop-update", "desktop-runtime-profile", "desktop-shell"});
}

}  // namespace lumovane
