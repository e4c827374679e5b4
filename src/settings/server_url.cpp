// The rules a remote server URL must meet when it is saved and each time a
// stored server is used.

#include <cstdint>
#include <string>

#include "src/settings/runtime_config.h"

namespace lumovane {
namespace {

using platform::make_error;
using platform::Result;

bool is_white_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Decodes the code point that starts at text[i]; 0 length for ill-formed
// bytes (which are never white space).
std::size_t decode_at(std::string_view text, std::size_t i, uint32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = b(i);
    std::size_t left = text.size() - i;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0 && left >= 2 && (b(i + 1) & 0xC0) == 0x80) {
        cp = ((b0 & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
        return 2;
    }
    if ((b0 & 0xF0) == 0xE0 && left >= 3 && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80) {
        cp = ((b0 & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
        return 3;
    }
    return 0;
}

// The start of the white space that ends `text`, found by stepping back
// over whole UTF-8 sequences.
std::size_t trailing_white_space_start(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        uint32_t cp = 0;
        std::size_t n = decode_at(text, start, cp);
        if (n != end - start || !is_white_space(cp)) break;
        end = start;
    }
    return end;
}

// The URL parser's failure as the remote-server messages name it: the
// categories of the URL Standard's host and port failures.
std::string parser_message(const std::string& error) {
    auto has = [&](std::string_view part) { return error.find(part) != std::string::npos; };
    if (has("relative URL without a base")) return "relative URL without a base";
    if (has("4 GB") || has("4GB")) return "URLs more than 4 GB are not supported";
    if (has("IPv6")) return "invalid IPv6 address";
    if (has("IPv4")) return "invalid IPv4 address";
    if (has("port")) return "invalid port number";
    if (has("IDNA") || has("international") || has("to ASCII")) return "invalid international domain name";
    if (has("forbidden") || has("domain character") || has("invalid code point in the host")) {
        return "invalid domain character";
    }
    if (has("empty host") || has("domain is empty") || has("without a host") || has("host is empty") ||
        has("empty")) {
        return "empty host";
    }
    if (has("scheme")) return "relative URL without a base";
    std::string_view text = error;
    constexpr std::string_view prefix = "invalid URL: ";
    if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
    return std::string(text);
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        uint32_t cp = 0;
        std::size_t n = decode_at(text, begin, cp);
        if (n == 0 || !is_white_space(cp)) break;
        begin += n;
    }
    text.remove_prefix(begin);
    return text.substr(0, trailing_white_space_start(text));
}

Result<ValidatedRemoteServerUrl> validate_remote_server_url(std::string_view text) {
    std::string_view trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty()) return make_error("remote server URL is required");
    auto parsed = platform::url::parse(trimmed);
    if (!parsed) return make_error("invalid remote server URL: " + parser_message(parsed.error()));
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
    if (!root) return make_error("invalid stored remote server URL: " + parser_message(root.error()));
    return std::move(root).value();
}

}  // namespace lumovane
