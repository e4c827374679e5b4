// The subset of the URL Pattern standard that the access policy uses. The
// constructor string is parsed exactly as the standard's constructor string
// parser does; each component is then compiled only when it is a literal, the
// wildcard "*", or (the pathname) a literal ending in "/*". Literals are
// canonicalized with the standard's encoding callbacks, so matching reduces to
// string comparisons against the URL's canonical components.

#include "platform/url/url_pattern.h"

#include "platform/core/utf8.h"
#include "platform/url/host.h"
#include "platform/url/pattern_tokenizer.h"
#include "platform/url/percent_encoding.h"
#include "platform/url/url_parser.h"

namespace platform::url {
namespace {

using Component = UrlPattern::Component;
constexpr size_t kComponents = UrlPattern::kComponentCount;

size_t idx(Component c) { return static_cast<size_t>(c); }

// Indexed by the enum's value, so the names must stay in the order in which Component declares its
// members.
const char* component_name(Component c) {
    static constexpr const char* kNames[] = {"protocol", "username", "password", "hostname",
                                             "port",     "pathname", "search",   "hash"};
    return kNames[idx(c)];
}

// The comparison is case-sensitive; the names are the canonical lower-case ones.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

using Init = std::array<std::optional<std::string>, kComponents>;

// The standard's constructor string parser over a lenient token list.
class ConstructorStringParser {
public:
    // `tokens` must come from this same `input`, because their index values are used to cut it,
    // and must not be empty. Only a view of `input` is kept, so the text has to outlive the
    // parser.
    ConstructorStringParser(std::string_view input, std::vector<PatternToken> tokens)
        : input_(input), tokens_(std::move(tokens)) {}

    // In the result, null means that a component was not written and empty means that it was
    // written, or implied, as nothing. UrlPatternCompiler::compile() turns null into "*", while an
    // empty value matches only an empty component unless widening opens it up.
    Init parse();

private:
    // The init and authority states only look ahead to find out what the text is, then rewind and
    // let another state collect it. They have no slot in the result.
    enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

    // Look-ahead such as index_ + 2 may pass the end; it then sees the last token instead of
    // reading out of range.
    const PatternToken& safe_token(size_t index) const {
        return index < tokens_.size() ? tokens_[index] : tokens_.back();
    }
    // Asks whether a delimiter stands as plain or escaped text. A character that the tokenizer
    // gave a syntactic role has another type and must not split the pattern here.
    bool is_non_special_pattern_char(size_t index, char value) const {
        const PatternToken& token = safe_token(index);
        if (token.value.size() != 1 || token.value[0] != value) return false;
        return token.type == TokenType::character || token.type == TokenType::escaped_char ||
               token.type == TokenType::invalid_char;
    }
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(index_, '?')) return true;
        if (tokens_[index_].value != "?") return false;
        if (index_ == 0) return true;
        const TokenType previous = safe_token(index_ - 1).type;
        return !(previous == TokenType::name || previous == TokenType::regexp || previous == TokenType::close ||
                 previous == TokenType::asterisk);
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(index_, '#'); }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(index_, ':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(index_ + 1, '/') && is_non_special_pattern_char(index_ + 2, '/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(index_, '@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(index_, ':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(index_, ':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(index_, '/'); }
    bool is_ipv6_open() const { return is_non_special_pattern_char(index_, '['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(index_, ']'); }

    // Cuts the raw text, backslashes included, because compile_component() tokenizes it again. The
    // current token is the delimiter and is left out.
    std::string make_component_string() const {
        const size_t end = tokens_[index_].index;
        const size_t start = safe_token(component_start_).index;
        return std::string(input_.substr(start, end - start));
    }

    void rewind() {
        index_ = component_start_;
        // A zero step makes parse() read the same token again in the new state; the next pass sets
        // it back to 1.
        increment_ = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }

    static Component component_of(State state) {
        switch (state) {
            case State::protocol: return Component::protocol;
            case State::username: return Component::username;
            case State::password: return Component::password;
            case State::hostname: return Component::hostname;
            case State::port: return Component::port;
            case State::pathname: return Component::pathname;
            case State::search: return Component::search;
            default: return Component::hash;
        }
    }

    // Closes the current component and opens `new_state`. `skip` counts the delimiter tokens to
    // step over: 3 for "://", 1 for "?", and 0 where the delimiter belongs to the new component,
    // as a pathname's "/" does.
    void change_state(State new_state, size_t skip) {
        // Has to happen before index_ and component_start_ move, since the text is cut between
        // them.
        if (state_ != State::init && state_ != State::authority && state_ != State::done) {
            result_[idx(component_of(state_))] = make_component_string();
        }
        auto in = [](State s, std::initializer_list<State> set) {
            for (State x : set) {
                if (x == s) return true;
            }
            return false;
        };
        if (state_ != State::init && new_state != State::done) {
            if (in(state_, {State::protocol, State::authority, State::username, State::password}) &&
                in(new_state, {State::port, State::pathname, State::search, State::hash}) &&
                !result_[idx(Component::hostname)]) {
                result_[idx(Component::hostname)] = std::string();
            }
            if (in(state_, {State::protocol, State::authority, State::username, State::password, State::hostname,
                            State::port}) &&
                in(new_state, {State::search, State::hash}) && !result_[idx(Component::pathname)]) {
                // The URL parser gives a special URL at least the path "/", so an empty literal
                // would match none of them.
                result_[idx(Component::pathname)] = protocol_matches_special_scheme_ ? "/" : "";
            }
            if (in(state_, {State::protocol, State::authority, State::username, State::password, State::hostname,
                            State::port, State::pathname}) &&
                new_state == State::hash && !result_[idx(Component::search)]) {
                result_[idx(Component::search)] = std::string();
            }
        }
        state_ = new_state;
        index_ += skip;
        component_start_ = index_;
        increment_ = 0;
    }

    // The hostname, port, pathname and search each end where a later
    // component begins: a pathname after the host, a search before the
    // search, a hash in any of them.
    void change_state_at_later_component() {
        // A "/" ends only the host or port; in a pathname or search it is ordinary text.
        const bool in_host = state_ == State::hostname || state_ == State::port;
        if (in_host && is_pathname_start()) {
            change_state(State::pathname, 0);
        } else if (state_ != State::search && is_search_prefix()) {
            change_state(State::search, 1);
        } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
        }
    }

    void compute_protocol_matches_special_scheme();

    std::string_view input_;
    std::vector<PatternToken> tokens_;
    Init result_;
    // A token index, like index_, not a byte offset; make_component_string() converts both through
    // the tokens.
    size_t component_start_ = 0;
    size_t index_ = 0;
    // How far parse() steps after a pass: 1 by default, 0 once a rewind or state change has
    // already placed index_.
    size_t increment_ = 1;
    int group_depth_ = 0;
    // While this is not zero, a ":" is part of an IPv6 address and does not begin the port.
    int ipv6_bracket_depth_ = 0;
    // Decides whether a protocol without slashes leads to an authority, and whether a skipped
    // pathname becomes "/" or empty.
    bool protocol_matches_special_scheme_ = false;
    State state_ = State::init;
};

// The standard's "canonicalize a protocol": the scheme the URL parser makes of it.
Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    // The dummy host completes the URL, so the real parser both checks and lower-cases the scheme:
    // "HTTPS" becomes "https".
    auto url = parse(std::string(value) + "://dummy.test");
    if (!url) return make_error("the protocol \"" + std::string(value) + "\" is not a valid scheme");
    return url->scheme();
}

void ConstructorStringParser::compute_protocol_matches_special_scheme() {
    const std::string protocol = make_component_string();
    if (protocol == "*") {
        // A wildcard can match a special scheme, so it is treated as one.
        protocol_matches_special_scheme_ = true;
        return;
    }
    // Any other form than a literal is refused when the component is compiled.
    auto canonical = canonicalize_protocol(protocol);
    protocol_matches_special_scheme_ = canonical.ok() && is_special_scheme(*canonical);
}

Init ConstructorStringParser::parse() {
    while (index_ < tokens_.size()) {
        increment_ = 1;
        if (tokens_[index_].type == TokenType::end) {
            if (state_ == State::init) {
                // No ":" ended a protocol, so the pattern is relative and its first token tells
                // where it begins: "#" a hash, "?" a search, anything else a pathname.
                rewind();
                if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                } else if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else {
                    change_state(State::pathname, 0);
                }
                index_ += increment_;
                continue;
            }
            if (state_ == State::authority) {
                rewind_and_set_state(State::hostname);
                index_ += increment_;
                continue;
            }
            // This call stores the component still open; without it the last one would be lost.
            change_state(State::done, 0);
            break;
        }
        if (tokens_[index_].type == TokenType::open) {
            ++group_depth_;
            index_ += increment_;
        }
        if (group_depth_ > 0) {
            if (tokens_[index_].type == TokenType::close) {
                --group_depth_;
            } else {
                index_ += increment_;
                continue;
            }
        }
        switch (state_) {
            case State::init:
                // The first ":" shows that there is a protocol. Going back to the start lets the
                // protocol state collect its text and handle the ":" itself.
                if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
                break;
            case State::protocol:
                if (is_protocol_suffix()) {
                    // Must come before change_state(): it cuts the protocol's text while
                    // component_start_ still marks its beginning, and both the choice below and
                    // the default pathname use its result.
                    compute_protocol_matches_special_scheme();
                    State next = State::pathname;
                    size_t skip = 1;
                    if (next_is_authority_slashes()) {
                        next = State::authority;
                        skip = 3;
                    } else if (protocol_matches_special_scheme_) {
                        next = State::authority;
                    }
                    change_state(next, skip);
                }
                break;
            case State::authority:
                if (is_identity_terminator()) {
                    rewind_and_set_state(State::username);
                } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                    rewind_and_set_state(State::hostname);
                }
                break;
            case State::username:
                if (is_password_prefix()) {
                    change_state(State::password, 1);
                } else if (is_identity_terminator()) {
                    // In "u@h" the password stays null and so becomes a wildcard.
                    change_state(State::hostname, 1);
                }
                break;
            case State::password:
                if (is_identity_terminator()) change_state(State::hostname, 1);
                break;
            case State::hostname:
                if (is_ipv6_open()) {
                    ++ipv6_bracket_depth_;
                } else if (is_ipv6_close()) {
                    --ipv6_bracket_depth_;
                } else if (is_port_prefix() && ipv6_bracket_depth_ == 0) {
                    change_state(State::port, 1);
                } else {
                    change_state_at_later_component();
                }
                break;
            case State::port:
            case State::pathname:
            case State::search:
                change_state_at_later_component();
                break;
            case State::hash:
            case State::done:
                break;
        }
        index_ += increment_;
    }
    if (result_[idx(Component::hostname)] && !result_[idx(Component::port)]) {
        // A host written without a port means the default port, which a parsed URL stores as none.
        // Left null, the port would become "*" and match other ports too.
        result_[idx(Component::port)] = std::string();
    }
    // Moves the result out, so one object serves for one parse.
    return std::move(result_);
}

// The remaining encoding callbacks of the standard, each run on a literal.

std::string canonicalize_userinfo(std::string_view value) { return percent_encode(value, EncodeSet::userinfo); }

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    if (value.front() == '[') {
        // An IPv6 hostname pattern is only lower-cased.
        std::string out;
        // The address is neither shortened nor expanded: "[0:0::1]" stays as written and is
        // compared in that form. A "." is refused, which rules out an ending in dotted IPv4
        // notation.
        for (char c : value) {
            if (c != '[' && c != ']' && c != ':' && !ascii::is_hex_digit(static_cast<unsigned char>(c))) {
                return make_error("the IPv6 hostname holds an invalid code point");
            }
            out += ascii::to_lower(c);
        }
        return out;
    }
    // The callback is not told the protocol, so the value is read as a non-opaque host for all of
    // them.
    auto host = parse_host(value, /*is_opaque=*/false);
    if (!host) return make_error("the hostname \"" + std::string(value) + "\" is invalid: " + host.error());
    return std::move(*host);
}

Result<std::string> canonicalize_port(std::string_view value) {
    if (value.empty()) return std::string();
    // The port state checks the digits and the range. The pattern's protocol is not passed on, so
    // a default port has to be blanked before this is called, as compile() does.
    Url dummy;
    if (!UrlParser::run_override(value, dummy, UrlParser::State::port)) {
        return make_error("the port \"" + std::string(value) + "\" is not a valid port");
    }
    return dummy.port_text();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value.front() == '/';
    // The "/-" roots the path and keeps the first segment from being read as a dot segment: ".."
    // becomes "/-..", which the parser leaves alone. The two characters are cut off again below. A
    // literal that begins with "/" needs no help, and "/a/../b" becomes "/b".
    const std::string modified = leading_slash ? std::string(value) : "/-" + std::string(value);
    Url dummy;
    TRY_STATUS(UrlParser::run_override(modified, dummy, UrlParser::State::path_start));
    std::string result = dummy.pathname();
    if (!leading_slash) result.erase(0, 2);
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    Url dummy;
    // The opaque_path state appends through this optional, so it must hold a string before the
    // run.
    UrlParser::opaque_path(dummy) = std::string();
    TRY_STATUS(UrlParser::run_override(value, dummy, UrlParser::State::opaque_path));
    return dummy.pathname();
}

Result<std::string> canonicalize_search(std::string_view value) {
    // An empty literal fits matches(), which reads a URL without a query as having an empty one.
    if (value.empty()) return std::string();
    Url dummy;
    dummy.set_query(value);
    return dummy.query().value_or("");
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    Url dummy;
    dummy.set_fragment(value);
    return dummy.fragment().value_or("");
}

}  // namespace

// Gives pattern text that reads back as the same literal: "a:b" becomes "a\:b". The backslash is
// in the set as well, or one in the value would escape the character after it.
std::string escape_pattern_string(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Turns a pattern string into a UrlPattern: compile() splits the text and settles the defaults,
// compile_component() decides the kind of each part, and canonicalize() brings a literal into the
// form in which a parsed URL holds it.
class UrlPatternCompiler {
public:
    static Result<UrlPattern> compile(std::string_view pattern, UrlPattern::Widening widening);

private:
    static Result<UrlPattern::Part> compile_component(const std::string& text, Component component,
                                                      bool special_pathname);
    static Result<std::string> canonicalize(std::string_view value, Component component, bool special_pathname);
};

// `special_pathname` matters only for the pathname: true resolves dot segments as in a
// hierarchical path, false runs the opaque path rules, which leave them as they are.
Result<std::string> UrlPatternCompiler::canonicalize(std::string_view value, Component component,
                                                     bool special_pathname) {
    switch (component) {
        case Component::protocol: return canonicalize_protocol(value);
        case Component::username:
        case Component::password: return canonicalize_userinfo(value);
        case Component::hostname: return canonicalize_hostname(value);
        case Component::port: return canonicalize_port(value);
        case Component::pathname:
            return special_pathname ? canonicalize_pathname(value) : canonicalize_opaque_pathname(value);
        case Component::search: return canonicalize_search(value);
        case Component::hash: return canonicalize_hash(value);
    }
    return make_error("unknown component");
}

Result<UrlPattern::Part> UrlPatternCompiler::compile_component(const std::string& text, Component component,
                                                               bool special_pathname) {
    const auto tokens = TRY(tokenize_pattern(text, TokenizePolicy::strict));
    // The literal is what the characters say, an escaped one ("\:") as
    // itself; the only wildcard taken is a last "*".
    std::string literal;
    size_t asterisks = 0;
    bool ends_in_asterisk = false;
    for (const PatternToken& token : tokens) {
        ends_in_asterisk = ends_in_asterisk && token.type == TokenType::end;
        if (token.type == TokenType::asterisk) {
            ++asterisks;
            ends_in_asterisk = true;
        } else if (token.type == TokenType::character || token.type == TokenType::escaped_char) {
            literal += token.value;
        } else if (token.type != TokenType::end) {
            return make_error(describe_token_type(token.type));
        }
    }
    UrlPattern::Part part;
    // An escaped "\*" was counted as a character, so it comes here as part of an exact literal.
    if (asterisks == 0) {
        part.kind = UrlPattern::Kind::exact;
        part.literal = TRY(canonicalize(literal, component, special_pathname));
        // Escaped again, because the canonical literal may hold characters that mean something in
        // pattern syntax.
        part.text = escape_pattern_string(part.literal);
        return part;
    }
    if (text == "*") {
        part.kind = UrlPattern::Kind::any;
        part.text = "*";
        return part;
    }
    if (asterisks == 1 && ends_in_asterisk && component == Component::pathname && literal.ends_with('/')) {
        part.kind = UrlPattern::Kind::prefix_any;
        if (special_pathname) {
            // The "/" before the "*" is the wildcard's prefix, not part of the literal.
            literal.pop_back();
            const std::string canonical = TRY(canonicalize(literal, component, true));
            part.literal = canonical + "/";
            part.text = escape_pattern_string(canonical) + "/*";
        } else {
            // An opaque path has no segments, so its last slash is ordinary text and is
            // canonicalized with the rest.
            part.literal = TRY(canonicalize(literal, component, false));
            part.text = escape_pattern_string(part.literal) + "*";
        }
        return part;
    }
    return make_error(std::string("a '*' is supported only as a whole component") +
                      (component == Component::pathname ? " or at the end of a pathname after '/'" : ""));
}

Result<UrlPattern> UrlPatternCompiler::compile(std::string_view pattern, UrlPattern::Widening widening) {
    const std::string quoted = "URL pattern \"" + std::string(pattern) + "\": ";
    if (!utf8::is_valid(pattern)) return make_error(quoted + "not valid UTF-8");
    // The lenient policy is for splitting only; compile_component() tokenizes the text of each
    // component again under the strict one.
    auto tokens = tokenize_pattern(pattern, TokenizePolicy::lenient);
    if (!tokens) return make_error(quoted + tokens.error());
    // These never take part in the subset. An escaped character is a
    // literal, as in a host that holds a character of the pattern syntax
    // ("[\:\:1]").
    for (const PatternToken& token : *tokens) {
        switch (token.type) {
            case TokenType::open:
            case TokenType::close:
            case TokenType::regexp:
            case TokenType::name:
                return make_error(quoted + describe_token_type(token.type));
            default:
                break;
        }
    }
    // The tokens are moved away here and must not be read afterwards.
    Init init = ConstructorStringParser(pattern, std::move(*tokens)).parse();
    if (!init[idx(Component::protocol)]) {
        return make_error(quoted + "a pattern without a protocol needs a base URL, which is not supported");
    }

    // "process a URLPatternInit" in pattern mode only strips the delimiters.
    auto strip = [](std::optional<std::string>& value, bool leading, char c) {
        // front() and back() are undefined on an empty string, and null has nothing to strip.
        if (!value || value->empty()) return;
        if (leading && value->front() == c) value->erase(0, 1);
        if (!leading && value->back() == c) value->pop_back();
    };
    strip(init[idx(Component::protocol)], false, ':');
    strip(init[idx(Component::search)], true, '?');
    strip(init[idx(Component::hash)], true, '#');

    if (widening == UrlPattern::Widening::access_policy) {
        for (Component c : {Component::search, Component::hash}) {
            auto& value = init[idx(c)];
            if (!value || value->empty()) value = "*";
        }
        auto& pathname = init[idx(Component::pathname)];
        if (!pathname || pathname->empty() || *pathname == "/") pathname = "*";
    }
    // From here on each entry holds a value, which the dereferences below depend on.
    for (auto& value : init) {
        if (!value) value = "*";
    }
    const std::string& protocol = *init[idx(Component::protocol)];
    if (is_special_scheme(protocol)) {
        const auto port = default_port(protocol);
        if (port && *init[idx(Component::port)] == std::to_string(*port)) init[idx(Component::port)] = "";
    }

    UrlPattern result;
    result.text_ = std::string(pattern);
    // The protocol must come before the pathname in Component, because `special` reads its
    // finished part. In the protocol's own pass that part is not compiled yet, which does not
    // matter since only the pathname uses the flag.
    for (size_t i = 0; i < kComponents; ++i) {
        const auto component = static_cast<Component>(i);
        // The pathname is canonicalized as a hierarchical path when the
        // protocol component can match a special scheme.
        const auto& protocol_part = result.parts_[idx(Component::protocol)];
        // Looks at the compiled literal, which is canonical, so a protocol written "HTTPS" counts
        // as special too.
        const bool special = protocol_part.kind == UrlPattern::Kind::any || is_special_scheme(protocol_part.literal);
        auto part = compile_component(*init[i], component, special);
        if (!part) {
            return make_error(quoted + "the " + component_name(component) + " \"" + *init[i] + "\": " + part.error());
        }
        result.parts_[i] = std::move(*part);
    }
    return result;
}

Result<UrlPattern> UrlPattern::compile(std::string_view pattern, Widening widening) {
    return UrlPatternCompiler::compile(pattern, widening);
}

// Compares bytes, so both sides must be canonical: the literal comes from canonicalize() and the
// value from a parsed URL. A prefix literal ends in "/", which keeps starts_with() from accepting
// half a segment.
bool UrlPattern::Part::matches(std::string_view value) const {
    switch (kind) {
        case Kind::any: return true;
        case Kind::exact: return value == literal;
        case Kind::prefix_any: return value.starts_with(literal);
    }
    return false;
}

bool UrlPattern::matches(const Url& url) const {
    // The components as the standard's match takes them from a URL, cheapest first.
    auto part = [this](Component c) -> const Part& { return parts_[static_cast<size_t>(c)]; };
    if (!part(Component::protocol).matches(url.scheme())) return false;
    // A missing host is compared as an empty string, so such a URL fits an empty or a wildcard
    // hostname. The search and hash below treat null the same way.
    if (!part(Component::hostname).matches(url.host() ? std::string_view(*url.host()) : std::string_view())) {
        return false;
    }
    if (!part(Component::username).matches(url.username())) return false;
    if (!part(Component::password).matches(url.password())) return false;
    const Part& port = part(Component::port);
    // The kind is tested first so that the port text is not asked for when it cannot change the
    // answer; the pathname is handled likewise.
    if (port.kind != Kind::any && !port.matches(url.port_text())) return false;
    const Part& pathname = part(Component::pathname);
    if (pathname.kind != Kind::any && !pathname.matches(url.pathname())) return false;
    if (!part(Component::search).matches(url.query() ? std::string_view(*url.query()) : std::string_view())) {
        return false;
    }
    return part(Component::hash).matches(url.fragment() ? std::string_view(*url.fragment()) : std::string_view());
}

bool UrlPattern::matches(std::string_view url_text) const {
    // Parsed without a base, so relative or malformed text matches nothing, not even a pattern
    // made only of wildcards.
    auto url = parse(url_text);
    return url.ok() && matches(*url);
}

}  // namespace platform::url
