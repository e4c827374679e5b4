#pragma once
// The standard output of a fixed shell command line, for the keyring tests
// that check the store from outside with secret-tool and gdbus.

#include <cstdio>
#include <string>

namespace lumovane {

inline std::string command_output(const std::string& command) {
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    ::pclose(pipe);
    return output;
}

// Stores `secret` as the credential key of `service`.
inline void store_key_item(const std::string& service, const std::string& secret) {
    command_output("printf '%s' '" + secret + "' | secret-tool store --label='stored key' service " + service +
                   " username credential-encryption-key-v1");
}

// Locks the login collection for good: prompters started by the bus from now
// on find no display, so an unlock prompt is dismissed at once instead of
// waiting for a user.
inline void lock_login_collection() {
    command_output("gdbus call --session --timeout 30 --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                   "--method org.freedesktop.DBus.UpdateActivationEnvironment \"{'DISPLAY': '', 'WAYLAND_DISPLAY': ''}\"");
    command_output("gdbus call --session --timeout 30 --dest org.freedesktop.secrets --object-path "
                   "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                   "\"['/org/freedesktop/secrets/collection/login']\"");
}

// The stored items of the credential key of `service`, locked or not.
inline int stored_key_items(const std::string& service) {
    std::string listing = command_output("secret-tool search --all service " + service +
                                         " username credential-encryption-key-v1 2>/dev/null");
    int items = 0;
    for (std::size_t at = 0; (at = listing.find("label = ", at)) != std::string::npos; ++at) ++items;
    return items;
}

}  // namespace lumovane
