#pragma once
// The basic URL parser's state machine (internal to platform_url).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/url/url.h"

namespace platform::url {

class UrlParser {
public:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        hostname,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    static Result<Url> parse(std::string_view input, const Url* base);
    // Runs the parser on an existing URL with a state override, as the API
    // setters of the standard do.
    static Status run_override(std::string_view input, Url& url, State state);

    // The URL's opaque path, where the URL pattern's opaque pathname
    // canonicalizer starts from.
    static std::optional<std::string>& opaque_path(Url& url) { return url.opaque_path_; }

private:
    // Strips and removes what the standard says; returns `input` itself when
    // nothing changes, else a view of `scratch`.
    static std::string_view prepare_input(std::string_view input, bool trim, std::string& scratch);
    static void shorten_path(Url& url);
    static Status run(std::string_view input, Url& url, const Url* base, State state, bool state_override);
};

}  // namespace platform::url
