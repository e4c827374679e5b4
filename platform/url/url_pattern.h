#pragma once
// URL patterns of the access policy, and shell-style wildcard patterns for
// window labels.
//
// UrlPattern implements the subset of the WHATWG URL Pattern standard that the
// shell writes: a constructor string whose protocol, username, password,
// hostname and port are literal texts or the whole-component wildcard "*",
// whose pathname is a literal, "*", or a literal ending in "/*", and whose
// search and hash are literal or "*". Components the string does not write are
// filled in as the standard's constructor-string parsing says: the port after
// a written hostname, and a hostname, pathname or search passed over on the way
// to a later component, are the empty string ("/" for the pathname of a special
// scheme), so "https://a.example/" does not match "https://a.example:8443/";
// the others, username and password among them, are "*". An escaped
// character ("\:") is a literal. Every other piece of pattern syntax (named
// groups ":id", regexp groups "(...)", modifiers "?" and "+", a "*" inside a
// component, "{...}" groups) is refused with an error naming it.

#include <array>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/url/url.h"

namespace platform::url {

class UrlPattern {
public:
    enum class Widening {
        // The access policy's form: a search or hash that is missing or empty
        // becomes "*", and a pathname that is missing, empty or exactly "/"
        // becomes "*". "http://a.localhost/" then admits every path, query and
        // fragment on that origin.
        access_policy,
        // The URL Pattern standard's constructor-string parsing as written.
        none,
    };

    // The URL Pattern components, in the standard's order.
    enum class Component { protocol, username, password, hostname, port, pathname, search, hash };
    static constexpr size_t kComponentCount = 8;

    static Result<UrlPattern> compile(std::string_view pattern,
                                      Widening widening = Widening::access_policy);

    // Matches a parsed URL by its API components (protocol without ":",
    // search without "?", hash without "#"), as URLPattern.test() does.
    bool matches(const Url& url) const;
    // Parses url_text first; text that is no URL matches nothing.
    bool matches(std::string_view url_text) const;

    // The text the pattern was compiled from.
    const std::string& text() const { return text_; }
    // The normalized pattern string of one component, as URLPattern's getters
    // return it ("*", "/app/*", "example.com", "" ...).
    const std::string& component(Component c) const { return parts_[static_cast<size_t>(c)].text; }

private:
    enum class Kind {
        exact,        // the component must equal `text`
        any,          // "*": anything, the empty string included
        prefix_any,   // "<literal>*": the literal, then anything (pathname "/app/*")
    };
    struct Part {
        std::string text;     // the normalized pattern string
        Kind kind = Kind::exact;
        std::string literal;  // what the value must equal or begin with
        bool matches(std::string_view value) const;
    };

    friend class UrlPatternCompiler;
    std::string text_;
    std::array<Part, kComponentCount> parts_;
};

// The standard's "escape a pattern string": each character of the pattern
// syntax ("+*?:{}()\") behind a "\", so that the text matches as itself.
std::string escape_pattern_string(std::string_view value);

// Shell-style wildcard patterns as fnmatch(3) with no flags reads them: "*"
// matches any run of characters, "?" one character, "[...]" a bracket
// expression ("[!...]" negated, ranges "a-z"), "\" quotes the next character.
class WindowPattern {
public:
    static Result<WindowPattern> compile(std::string_view glob);
    bool matches(std::string_view label) const;
    const std::string& text() const { return glob_; }

private:
    std::string glob_;
    bool literal_ = true;  // no wildcard: a plain comparison suffices
};

}  // namespace platform::url
