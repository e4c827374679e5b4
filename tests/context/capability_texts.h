#pragma once
// The three run-time capabilities as the shell writes them: compact JSON,
// keys in sorted order.

#include <cstdint>
#include <string>

namespace lumovane::testing {

inline std::string loopback_urls(uint16_t port) {
    std::string p = std::to_string(port);
    return "[\"http://127.0.0.1:" + p + "\",\"http://127.0.0.1:" + p + "/*\",\"http://localhost:" +
           p + "\",\"http://localhost:" + p + "/*\"]";
}

inline std::string local_runtime_capability(uint16_t port) {
    return "{\"description\":\"Allow the selected local desktop runtime origin to use desktop bridge "
           "commands\",\"identifier\":\"local-runtime-" +
           std::to_string(port) +
           "\",\"local\":false,\"permissions\":[\"core:default\",\"core:window:allow-start-dragging\","
           "\"autostart:allow-disable\",\"autostart:allow-enable\",\"autostart:allow-is-enabled\","
           "\"clipboard-manager:allow-write-text\",\"allow-desktop-workspace-actionable\","
           "\"desktop-notification\",\"desktop-update\",\"desktop-runtime-profile\",\"desktop-shell\"],"
           "\"remote\":{\"urls\":" +
           loopback_urls(port) + "},\"windows\":[\"main\"]}";
}

inline std::string credential_recovery_capability(uint16_t port) {
    return "{\"description\":\"Allow a token-verified credential recovery runtime to reset local "
           "data\",\"identifier\":\"credential-recovery-" +
           std::to_string(port) +
           "\",\"local\":false,\"permissions\":[\"desktop-credential-recovery\"],\"remote\":{\"urls\":" +
           loopback_urls(port) + "},\"windows\":[\"main\"]}";
}

inline std::string remote_runtime_capability(const std::string& origin) {
    return "{\"description\":\"Allow configured Remote Runtime origins to use minimal desktop bridge "
           "commands\",\"identifier\":\"remote-runtime\",\"local\":false,\"permissions\":["
           "\"core:app:default\",\"core:window:default\",\"core:window:allow-start-dragging\","
           "\"desktop-notification\",\"desktop-update\",\"desktop-runtime-profile\",\"desktop-shell\"],"
           "\"remote\":{\"urls\":[\"" +
           origin + "\",\"" + origin + "/*\"]},\"windows\":[\"main\"]}";
}

}  // namespace lumovane::testing
