#pragma once
// WHATWG URL Standard: the basic URL parser (with base URLs), serialization,
// origins, and application/x-www-form-urlencoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/result.h"

namespace platform::url {

// What kind of input a parse failure is about, for callers that word the
// failure in their own terms; the error text says the rest.
enum class ParseFailure {
    other = 0,
    no_scheme,             // not an absolute URL and no base
    empty_host,            // a host is needed and there is none
    invalid_port,
    invalid_ipv4,
    invalid_ipv6,
    invalid_domain,        // not convertible by IDNA
    forbidden_code_point,  // in a host or domain
};

class Url {
public:
    // Components as the URL Standard's API exposes them, without the
    // delimiters: protocol() is "https:", but scheme() is "https".
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // The serialized host (IPv6 in brackets), or nullopt for a null host.
    const std::optional<std::string>& host() const { return host_; }
    // nullopt when the port is null (including the scheme's default port).
    std::optional<uint16_t> port() const { return port_; }
    // The explicit port, else the scheme's default port, else nullopt.
    std::optional<uint16_t> port_or_default() const;
    // The serialized path ("/a/b", or the opaque path).
    std::string path() const;
    bool has_opaque_path() const { return opaque_path_.has_value(); }
    // nullopt is a null query; "" an empty one (the "?" present).
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    bool is_special() const;
    bool includes_credentials() const { return !username_.empty() || !password_.empty(); }

    std::string href() const;  // the URL serializer, fragment included
    std::string href_without_fragment() const;
    // The API getters: "https:", "example.com:8080", "example.com", "8080",
    // "/p", "?q", "#f" ("" where the standard returns the empty string).
    std::string protocol() const { return scheme_ + ":"; }
    std::string host_with_port() const;
    std::string hostname() const { return host_.value_or(""); }
    std::string port_text() const { return port_ ? std::to_string(*port_) : std::string(); }
    std::string pathname() const { return path(); }
    std::string search() const;
    std::string hash() const;

    // ASCII serialization of the origin: "https://example.com:8080", or
    // "null" for an opaque origin.
    std::string origin() const;
    bool has_opaque_origin() const;

    // Setters used by the shell to build URLs it sends; each applies the
    // corresponding state override of the standard (query and fragment are
    // percent-encoded; nullopt makes them null).
    void set_query(std::optional<std::string_view> query);
    void set_fragment(std::optional<std::string_view> fragment);
    Status set_pathname(std::string_view pathname);

    friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

private:
    friend class UrlParser;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<uint16_t> port_;
    std::vector<std::string> path_segments_;
    std::optional<std::string> opaque_path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The basic URL parser. The error text is "invalid URL" style and names
// what failed (for example "relative URL without a base").
Result<Url> parse(std::string_view input, const Url* base = nullptr);
Result<Url> parse(std::string_view input, std::string_view base);

// The scheme (lower case) that parse() would give `input` as an absolute
// URL, read from the input's start alone: nullopt when it does not begin
// with one. The rest is not looked at, so it costs no more on a long input.
std::optional<std::string> scheme_of(std::string_view input);

// Domain to ASCII with UTS #46 (nontransitional, CheckHyphens=false,
// CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false, VerifyDnsLength=false).
Result<std::string> domain_to_ascii(std::string_view domain);

// application/x-www-form-urlencoded.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
FormPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const FormPairs& pairs);

// The default port of a special scheme, or nullopt.
std::optional<uint16_t> default_port(std::string_view scheme);

// A bad port of the Fetch standard: web engines refuse to load an address
// on it (WebKitGTK shows a blank page instead, and says nothing).
bool is_bad_port(uint16_t port);

}  // namespace platform::url
