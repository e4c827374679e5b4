// The rules a remote server URL must meet when it is saved and each time a
// stored server is used.

#include <cstdint>
#include <string>

#include "platform/core/utf8.h"
#include "src/settings/runtime_config.h"

namespace lumovane {
namespace {

using platform::make_error;
using platform::Result;

// The URL parser's failure as the remote-server messages name it: the
// categories of the URL Standard's host and port failures.
std::string parser_message(const platform::Error& error) {
    using platform::url::ParseFailure;
    switch (error.kind_as<ParseFailure>().value_or(ParseFailure::other)) {
        case ParseFailure::no_scheme: return "relative URL without a base";
        case ParseFailure::empty_host: return "empty host";
        case ParseFailure::invalid_port: return "invalid port number";
        case ParseFailure::invalid_ipv4: return "invalid IPv4 address";
        case ParseFailure::invalid_ipv6: return "invalid IPv6 address";
        case ParseFailure::invalid_domain: return "invalid international domain name";
        case ParseFailure::forbidden_code_point: return "invalid domain character";
        case ParseFailure::other: break;
    }
    std::string_view text = error.message;
    constexpr std::string_view prefix = "invalid URL: ";
    if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
    return std::string(text);
}

}  // namespace

Result<ValidatedRemoteServerUrl> validate_remote_server_url(std::string_view text) {
    std::string_view trimmed = platform::utf8::trim_white_space(text);
    if (trimmed.empty()) return make_error("remote server URL is required");
    auto parsed = platform::url::parse(trimmed);
    if (!parsed) return make_error("invalid remote server URL: " + parser_message(parsed.error_value()));
    const platform::url::Url& url = *parsed;
    if (url.scheme() != "http" && url.scheme() != "https") {
        return make_error("remote server URL must use http:// or https://");
    }
    if (!url.host() || url.host()->empty()) return make_error("remote server URL must include a valid host");
    const std::string& host = *url.host();
    if (host.find('*') != std::string::npos) return make_error("remote server URL must not include wildcard hosts");
    if (url.includes_credentials()) return make_error("remote server URL must not include username or password");
    std::string origin = url.origin();
    return ValidatedRemoteServerUrl{origin, origin, host};
}

Result<std::string> validate_stored_remote_server(const RemoteServer& server) {
    ValidatedRemoteServerUrl checked = TRY(validate_remote_server_url(server.base_url));
    if (server.trusted_origin != checked.trusted_origin) {
        return make_error("stored remote server trusted origin does not match base URL");
    }
    return checked.trusted_origin;
}

Result<platform::url::Url> parse_stored_remote_server(const RemoteServer& server) {
    std::string origin = TRY(validate_stored_remote_server(server));
    auto root = platform::url::parse(origin + "/");
    if (!root) return make_error("invalid stored remote server URL: " + parser_message(root.error_value()));
    return std::move(root).value();
}

}  // namespace lumovane
