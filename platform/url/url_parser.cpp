// The URL Standard's basic URL parser, state by state as the standard writes
// it. The input is walked byte by byte: every state that looks at a code point
// only compares it with ASCII, and UTF-8 percent-encoding a code point is
// percent-encoding its bytes, so non-ASCII bytes need no decoding here.

#include "platform/url/url_parser.h"

#include "platform/core/utf8.h"
#include "platform/url/host.h"
#include "platform/url/percent_encoding.h"

namespace platform::url {
namespace {

// Lies outside the range of an unsigned byte (0 to 255), so char_at() can report both bytes and
// the end of input through one int. A state must test for it before casting the code point to
// unsigned char, where -1 would turn into 255.
constexpr int kEof = -1;

// A host failure as the URL's, keeping its kind.
Error url_failure(Error host_failure) {
    host_failure.message = "invalid URL: " + host_failure.message;
    return host_failure;
}

// Takes unsigned char because plain char may be signed: byte 0xC3 would then be negative and count
// as <= 0x20.
bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Both "C:" and "C|" count. The path state rewrites the "|" to ":" when it stores the first
// segment of a file URL, so a drive letter stored there passes the stricter test below.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && ascii::is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}
// The letter must stand alone or be followed by a path, query or fragment delimiter: "C|" and
// "C:/x" pass, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii::to_lower(a[i]) != ascii::to_lower(b[i])) return false;
    }
    return true;
}
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
// The path state tests its already percent-encoded buffer, and encoding leaves a typed "%2E" as it
// is, so the encoded spellings must be recognised here, in either case. Without them "/a/%2e%2E/b"
// would keep a segment that stands for "..".
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

std::string_view trim_c0_control_and_space(std::string_view input) {
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
    return input;
}

}  // namespace

// The result may point into `scratch` or into the caller's input, so both must outlive it; parse()
// and run_override() keep `scratch` as a local for the whole run. run() counts on what is done
// here: it has no handling of its own for tabs and newlines.
std::string_view UrlParser::prepare_input(std::string_view input, bool trim, std::string& scratch) {
    // Trimming comes first, and its set includes tab and newline, so dropping inner tabs later
    // cannot uncover a new leading or trailing space. Overrides do not trim, so spaces around
    // their value reach the state machine.
    if (trim) input = trim_c0_control_and_space(input);
    bool clean = true;
    for (char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        // A byte >= 0x80 forces the copy too, because UTF-8 validity is checked only on that path.
        if (is_tab_or_newline(byte) || byte >= 0x80) {
            clean = false;
            break;
        }
    }
    // Most input is ASCII without tabs or newlines and is used as it is.
    if (clean) return input;
    scratch.reserve(input.size());
    for (char c : input) {
        if (!is_tab_or_newline(static_cast<unsigned char>(c))) scratch += c;
    }
    // The standard's input is a string of scalar values.
    if (!utf8::is_valid(scratch)) scratch = utf8::make_valid(scratch);
    return scratch;
}

void UrlParser::shorten_path(Url& url) {
    auto& path = url.path_segments_;
    if (url.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
}

// Builds into a fresh Url and returns it only when the whole run succeeds, so a caller does not
// see the fields that a failed parse had already filled. `base` may be null; relative input then
// fails in the no_scheme state.
Result<Url> UrlParser::parse(std::string_view raw_input, const Url* base) {
    Url url;
    std::string scratch;
    const std::string_view input = prepare_input(raw_input, /*trim=*/true, scratch);
    TRY_STATUS(run(input, url, base, State::scheme_start, /*state_override=*/false));
    return url;
}

// Changes `url` in place and starts in `state` without a base, so `state` must not be one that
// reads the base unchecked, such as State::relative.
Status UrlParser::run_override(std::string_view raw_input, Url& url, State state) {
    std::string scratch;
    const std::string_view input = prepare_input(raw_input, /*trim=*/false, scratch);
    return run(input, url, nullptr, state, /*state_override=*/true);
}

// Each pass of the loop reads one code point, or one run of them, in the current state. `buffer`
// carries text across passes and states, so a state that hands over must clear it, unless the next
// one is meant to take it, as with a drive letter in file_host.
Status UrlParser::run(std::string_view input, Url& url, const Url* base, State state, bool state_override) {
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const size_t n = input.size();
    // The pointer may go one step below 0 ("decrease pointer" at the start)
    // and one step past the end (EOF); it is signed for that reason.
    ptrdiff_t pointer = 0;
    auto char_at = [&](ptrdiff_t i) -> int {
        return (i >= 0 && static_cast<size_t>(i) < n) ? static_cast<unsigned char>(input[static_cast<size_t>(i)])
                                                     : kEof;
    };
    auto remaining = [&]() -> std::string_view {
        // At the end of input `from` is n + 1, and substr() throws for a position beyond the size,
        // hence the test.
        const size_t from = static_cast<size_t>(pointer + 1);
        return from <= n ? input.substr(from) : std::string_view();
    };
    auto rest_from_pointer = [&]() -> std::string_view {
        return static_cast<size_t>(pointer) <= n ? input.substr(static_cast<size_t>(pointer)) : std::string_view();
    };

    // The standard's "set url's query to the empty string and state to
    // query state", and the same for the fragment.
    auto start_query = [&] {
        url.query_ = std::string();
        state = State::query;
    };
    auto start_fragment = [&] {
        url.fragment_ = std::string();
        state = State::fragment;
    };
    // The standard's "set state to S and decrease pointer by 1": the
    // current code point is read again in S.
    auto reconsume_in = [&](State next) {
        state = next;
        // The loop's ++pointer follows, so the net move is zero.
        --pointer;
    };
    auto copy_authority = [&](const Url& from) {
        url.username_ = from.username_;
        url.password_ = from.password_;
        url.host_ = from.host_;
        url.port_ = from.port_;
    };
    // A relative URL keeps the base's path and query, unless `c` begins a
    // query or fragment of its own or a path, which `trim_path` makes room
    // for in the base's path.
    auto continue_base_path = [&](int c, auto trim_path) {
        // At the end of input the copied path and query stay, so an empty reference gives the base
        // without its fragment. A new query replaces the copied one and keeps the path. Other
        // input drops the query and trims the path: "c" against "/a/b" leaves the segment "a" and
        // gives "/a/c".
        url.path_segments_ = base->path_segments_;
        url.query_ = base->query_;
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c != kEof) {
            url.query_.reset();
            trim_path();
            reconsume_in(State::path);
        }
    };

    // Where a state only collects ordinary code points, the whole run up to
    // the next code point that the state treats specially is taken at once:
    // the run is [pointer, end), and the pointer moves to its last byte.
    auto take_run = [&](auto is_stop) -> std::string_view {
        // Starts one past the pointer, so the current byte is taken even if `is_stop` would match
        // it. States rely on this: a backslash in a non-special URL ends one run and is then the
        // first byte of the next, and the loop still advances.
        size_t end = static_cast<size_t>(pointer) + 1;
        while (end < n && !is_stop(input[end])) ++end;
        const std::string_view run = input.substr(static_cast<size_t>(pointer), end - static_cast<size_t>(pointer));
        // The loop's ++pointer then lands on `end`, which is the stop byte or the end of input.
        pointer = static_cast<ptrdiff_t>(end) - 1;
        return run;
    };

    for (;; ++pointer) {
        const int c = char_at(pointer);
        switch (state) {
            case State::scheme_start:
                if (c != kEof && ascii::is_alpha(static_cast<unsigned char>(c))) {
                    buffer += ascii::to_lower(static_cast<char>(c));
                    state = State::scheme;
                } else if (!state_override) {
                    reconsume_in(State::no_scheme);
                } else {
                    return make_error(ParseFailure::no_scheme, "invalid URL: the scheme does not begin with a letter");
                }
                break;

            case State::scheme:
                if (c != kEof &&
                    (ascii::is_alphanumeric(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
                    buffer += ascii::to_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme_ = std::move(buffer);
                    // A moved-from string has an unspecified value, and later states append to
                    // `buffer`, so it is emptied explicitly.
                    buffer.clear();
                    // is_special() looks at scheme_, so the scheme is stored before these tests.
                    // The file scheme is taken out first because it has states of its own. A
                    // special scheme equal to the base's may still be relative: "http:x" is a path
                    // against an http base, but without one "x" is the host.
                    if (url.scheme_ == "file") {
                        state = State::file;
                    } else if (url.is_special() && base != nullptr && base->scheme_ == url.scheme_) {
                        state = State::special_relative_or_authority;
                    } else if (url.is_special()) {
                        state = State::special_authority_slashes;
                    } else if (remaining().starts_with('/')) {
                        state = State::path_or_authority;
                        // Steps over the "/" just seen. For "foo:/bar" the next pass reads "b",
                        // rereads it in the path state and stores the segment "bar"; a second "/"
                        // would begin an authority.
                        ++pointer;
                    } else {
                        // The opaque_path state appends through the optional without testing it,
                        // so it must hold a value first.
                        url.opaque_path_ = std::string();
                        state = State::opaque_path;
                    }
                } else if (!state_override) {
                    buffer.clear();
                    state = State::no_scheme;
                    // The loop adds 1, so the next pass reads index 0. "a/b" gets here at the "/",
                    // and the "a" collected as a scheme is read again as part of a path.
                    pointer = -1;  // start over from the first code point
                } else {
                    return make_error(ParseFailure::no_scheme, "invalid URL: the scheme contains an invalid code point");
                }
                break;

            case State::no_scheme:
                // The states entered from here may dereference `base`. An opaque path has no
                // segments to resolve against, so such a base accepts only a fragment: "#x"
                // against "mailto:a" works, "x" fails.
                if (base == nullptr || (base->has_opaque_path() && c != '#')) {
                    return make_error(ParseFailure::no_scheme, "invalid URL: relative URL without a base");
                }
                if (base->has_opaque_path() && c == '#') {
                    url.scheme_ = base->scheme_;
                    url.opaque_path_ = base->opaque_path_;
                    url.query_ = base->query_;
                    start_fragment();
                } else if (base->scheme_ != "file") {
                    reconsume_in(State::relative);
                } else {
                    reconsume_in(State::file);
                }
                break;

            case State::special_relative_or_authority:
                // Two slashes begin a new authority even though the scheme equals the base's;
                // "http:/x" and "http:x" keep the base's host.
                if (c == '/' && remaining().starts_with('/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    reconsume_in(State::relative);
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    reconsume_in(State::path);
                }
                break;

            case State::relative:
                // Comes before the rest because is_special() and shorten_path() both read
                // url.scheme_.
                url.scheme_ = base->scheme_;
                if (c == '/') {
                    state = State::relative_slash;
                } else if (c == '\\' && url.is_special()) {
                    state = State::relative_slash;
                } else {
                    copy_authority(*base);
                    continue_base_path(c, [&] { shorten_path(url); });
                }
                break;

            case State::relative_slash:
                if (url.is_special() && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    // The slash is consumed and url's path is still empty, so the new path
                    // replaces the base's whole path while the authority is kept.
                    copy_authority(*base);
                    reconsume_in(State::path);
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                // The slashes are optional here: "http:/h" and "http:h" step back, and the next
                // state skips whatever slashes there are, so both give the host "h".
                if (c == '/' && remaining().starts_with('/')) {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    reconsume_in(State::authority);
                }
                break;

            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first ":" separates username from password; later ones are
                        // encoded into the password. The flag is kept between passes, so this
                        // holds across several "@" as well.
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_append(password_token_seen ? url.password_ : url.username_,
                                              static_cast<unsigned char>(b), EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (c == '\\' && url.is_special())) {
                    if (at_sign_seen && buffer.empty()) {
                        return make_error(ParseFailure::empty_host, "invalid URL: credentials without a host");
                    }
                    pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += take_run(
                        [](char b) { return b == '@' || b == '/' || b == '?' || b == '#' || b == '\\'; });
                }
                break;

            case State::host:
            case State::hostname:
                if (state_override && url.scheme_ == "file") {
                    // A file URL's host may be empty and has "localhost" removed, so an override
                    // is sent to the state with those rules, which reads this code point again.
                    --pointer;
                    state = State::file_host;
                } else if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return make_error(ParseFailure::empty_host, "invalid URL: a port without a host");
                    // A hostname override does not take a port: at the ":" it stops and leaves the
                    // URL's host as it was.
                    if (state_override && state == State::hostname) return ok_status();
                    auto host = parse_host(buffer, !url.is_special());
                    if (!host) return url_failure(std::move(host).take_error());
                    url.host_ = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (c == '\\' && url.is_special())) {
                    --pointer;
                    if (url.is_special() && buffer.empty()) {
                        return make_error(ParseFailure::empty_host, "invalid URL: the host is empty");
                    }
                    // An override cannot empty the host of a URL that has credentials or a port.
                    // The old host stays and the call still reports success.
                    if (state_override && buffer.empty() && (url.includes_credentials() || url.port_)) {
                        return ok_status();
                    }
                    auto host = parse_host(buffer, !url.is_special());
                    if (!host) return url_failure(std::move(host).take_error());
                    url.host_ = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                    if (state_override) return ok_status();
                } else if (c == '[' || c == ']') {
                    // Inside brackets a ":" belongs to the address: in "[::1]:80" only the ":"
                    // after the "]" begins the port.
                    inside_brackets = c == '[';
                    buffer += static_cast<char>(c);
                } else {
                    buffer += take_run([](char b) {
                        return b == ':' || b == '/' || b == '?' || b == '#' || b == '\\' || b == '[' || b == ']';
                    });
                }
                break;

            case State::port:
                if (c != kEof && ascii::is_digit(static_cast<unsigned char>(c))) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (c == '\\' && url.is_special()) ||
                           state_override) {
                    if (!buffer.empty()) {
                        uint32_t port = 0;
                        for (char d : buffer) {
                            port = port * 10 + static_cast<uint32_t>(d - '0');
                            // Checked after each digit, so `port` is at most 65535 before the next
                            // one and 65535 * 10 + 9 still fits in 32 bits; a long row of digits
                            // cannot wrap around. Leading zeros are accepted: "0080" gives 80.
                            if (port > 65535) return make_error(ParseFailure::invalid_port, "invalid URL: the port is out of range");
                        }
                        const auto default_for_scheme = default_port(url.scheme_);
                        if (default_for_scheme && *default_for_scheme == port) {
                            url.port_.reset();
                        } else {
                            url.port_ = static_cast<uint16_t>(port);
                        }
                        buffer.clear();
                        if (state_override) return ok_status();
                    }
                    // Reached only when no digit was read. An override that did read digits has
                    // returned above, whatever followed them: "80x" sets port 80.
                    if (state_override) return make_error(ParseFailure::invalid_port, "invalid URL: the port is not a number");
                    reconsume_in(State::path_start);
                } else {
                    return make_error(ParseFailure::invalid_port, "invalid URL: the port is not a number");
                }
                break;

            case State::file:
                url.scheme_ = "file";
                // A file URL without a written host has an empty one, not a null one. The branch
                // for a file base replaces it.
                url.host_ = std::string();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base != nullptr && base->scheme_ == "file") {
                    url.host_ = base->host_;
                    continue_base_path(c, [&] {
                        if (!starts_with_windows_drive_letter(rest_from_pointer())) {
                            shorten_path(url);
                        } else {
                            url.path_segments_.clear();
                        }
                    });
                } else {
                    reconsume_in(State::path);
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base != nullptr && base->scheme_ == "file") {
                        url.host_ = base->host_;
                        if (!starts_with_windows_drive_letter(rest_from_pointer()) &&
                            !base->path_segments_.empty() &&
                            is_normalized_windows_drive_letter(base->path_segments_[0])) {
                            url.path_segments_.push_back(base->path_segments_[0]);
                        }
                    }
                    reconsume_in(State::path);
                }
                break;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (!state_override && is_windows_drive_letter(buffer)) {
                        // The buffer stays: the path state takes it as the
                        // first path segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host_ = std::string();
                        if (state_override) return ok_status();
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, !url.is_special());
                        if (!host) return url_failure(std::move(host).take_error());
                        if (*host == "localhost") host->clear();
                        url.host_ = std::move(*host);
                        if (state_override) return ok_status();
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::path_start:
                if (url.is_special()) {
                    state = State::path;
                    if (c != '/' && c != '\\') --pointer;
                } else if (!state_override && c == '?') {
                    start_query();
                } else if (!state_override && c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --pointer;
                } else if (state_override && !url.host_) {
                    url.path_segments_.emplace_back();
                }
                break;

            case State::path:
                // With an override "?" and "#" are ordinary path bytes and are percent-encoded
                // instead of ending the path.
                if (c == kEof || c == '/' || (c == '\\' && url.is_special()) ||
                    (!state_override && (c == '?' || c == '#'))) {
                    const bool slash = c == '/' || (c == '\\' && url.is_special());
                    if (is_double_dot_segment(buffer)) {
                        shorten_path(url);
                        // A path that ends in a dot segment keeps its trailing slash through an
                        // empty last segment: "/a/b/.." gives "/a/", not "/a".
                        if (!slash) url.path_segments_.emplace_back();
                    } else if (is_single_dot_segment(buffer) && !slash) {
                        url.path_segments_.emplace_back();
                    } else if (!is_single_dot_segment(buffer)) {
                        if (url.scheme_ == "file" && url.path_segments_.empty() && is_windows_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        url.path_segments_.push_back(std::move(buffer));
                    }
                    // Needed after each branch: a dot segment is still in the buffer, and a stored
                    // segment has been moved from.
                    buffer.clear();
                    if (c == '?') {
                        start_query();
                    } else if (c == '#') {
                        start_fragment();
                    }
                } else {
                    const auto run = take_run([](char b) { return b == '/' || b == '\\' || b == '?' || b == '#'; });
                    percent_encode_append(buffer, run, EncodeSet::path);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c == ' ') {
                    const std::string_view rest = remaining();
                    // Only a space directly before the delimiter is encoded. In "data:a b ?q" the
                    // first space stays and the second becomes "%20".
                    if (rest.starts_with('?') || rest.starts_with('#')) {
                        *url.opaque_path_ += "%20";
                    } else {
                        *url.opaque_path_ += ' ';
                    }
                } else if (c != kEof) {
                    percent_encode_append(*url.opaque_path_, static_cast<unsigned char>(c), EncodeSet::c0_control);
                }
                break;

            case State::query:
                // The query is collected raw and encoded once at its end, with a set that depends
                // on the scheme. With an override "#" does not end it and is encoded as part of
                // it.
                if ((!state_override && c == '#') || c == kEof) {
                    if (!url.query_) url.query_ = std::string();
                    percent_encode_append(*url.query_, buffer,
                                          url.is_special() ? EncodeSet::special_query : EncodeSet::query);
                    buffer.clear();
                    if (c == '#') start_fragment();
                } else {
                    buffer += take_run([](char b) { return b == '#'; });
                }
                break;

            case State::fragment:
                if (c != kEof) {
                    if (!url.fragment_) url.fragment_ = std::string();
                    // Takes all that is left in one run, so further "#" bytes have no special
                    // meaning; the next pass sees the end of input and the loop stops.
                    percent_encode_append(*url.fragment_, take_run([](char) { return false; }), EncodeSet::fragment);
                }
                break;
        }
        // Compares signed values: a pointer of -1, left by a step back at the first code point,
        // would become huge as size_t and end the loop too early.
        if (pointer >= static_cast<ptrdiff_t>(n)) break;
    }
    return ok_status();
}

Result<Url> parse(std::string_view input, const Url* base) { return UrlParser::parse(input, base); }

// A bad base is an error even when `input` is absolute and would not use it.
Result<Url> parse(std::string_view input, std::string_view base) {
    auto base_url = UrlParser::parse(base, nullptr);
    if (!base_url) return make_error("invalid base URL: " + base_url.error());
    return UrlParser::parse(input, &*base_url);
}

// Reads no further than the ":", so a result does not mean that parse() accepts the input. "
// HT\tTP:x" gives "http"; "a/b:c" stops at the "/" and ":x" has no letter before the colon, so
// both give nullopt.
std::optional<std::string> scheme_of(std::string_view input) {
    // As parse() prepares its input: leading C0 controls and spaces go, and
    // tabs and newlines anywhere are skipped.
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
    std::string scheme;
    for (char c : input) {
        if (is_tab_or_newline(static_cast<unsigned char>(c))) continue;
        if (c == ':') return scheme.empty() ? std::nullopt : std::optional<std::string>(std::move(scheme));
        const bool allowed =
            scheme.empty() ? ascii::is_alpha(c) : ascii::is_alphanumeric(c) || c == '+' || c == '-' || c == '.';
        if (!allowed) return std::nullopt;
        scheme += ascii::to_lower(c);
    }
    return std::nullopt;
}

}  // namespace platform::url
