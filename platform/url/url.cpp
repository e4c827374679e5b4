#include "platform/url/url.h"

#include <algorithm>
#include <iterator>

#include "platform/url/percent_encoding.h"
#include "platform/url/url_parser.h"

namespace platform::url {

std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const {
    // Called for many code points while parsing, so it avoids string scans.
    switch (scheme_.size()) {
        case 2: return scheme_ == "ws";
        case 3: return scheme_ == "wss" || scheme_ == "ftp";
        case 4: return scheme_ == "http" || scheme_ == "file";
        case 5: return scheme_ == "https";
        default: return false;
    }
}

std::optional<uint16_t> Url::port_or_default() const {
    if (port_) return port_;
    return default_port(scheme_);
}

std::string Url::path() const {
    if (opaque_path_) return *opaque_path_;
    std::string out;
    for (const std::string& segment : path_segments_) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::href_without_fragment() const {
    std::string out = scheme_;
    out += ':';
    if (host_) {
        out += "//";
        if (includes_credentials()) {
            out += username_;
            if (!password_.empty()) {
                out += ':';
                out += password_;
            }
            out += '@';
        }
        out += *host_;
        if (port_) {
            out += ':';
            out += std::to_string(*port_);
        }
    }
    // Without "/." the path "//x" would read back as a host.
    if (!host_ && !opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) out += "/.";
    out += path();
    if (query_) {
        out += '?';
        out += *query_;
    }
    return out;
}

std::string Url::href() const {
    std::string out = href_without_fragment();
    if (fragment_) {
        out += '#';
        out += *fragment_;
    }
    return out;
}

std::string Url::host_with_port() const {
    if (!host_) return {};
    if (!port_) return *host_;
    return *host_ + ":" + std::to_string(*port_);
}

std::string Url::search() const {
    if (!query_ || query_->empty()) return {};
    return "?" + *query_;
}

std::string Url::hash() const {
    if (!fragment_ || fragment_->empty()) return {};
    return "#" + *fragment_;
}

bool Url::has_opaque_origin() const {
    if (scheme_ == "blob") {
        // A blob URL's origin is that of the URL in its path, when that one
        // is http or https.
        auto inner = parse(path());
        return !inner || (inner->scheme_ != "http" && inner->scheme_ != "https");
    }
    return !(scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp");
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        auto inner = parse(path());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    if (has_opaque_origin()) return "null";
    std::string out = scheme_ + "://" + host_.value_or("");
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}

namespace {

// Removes `part` (the query or the fragment), or sets it to `text` as the
// parser reads it in `state`, which never fails.
void set_part(Url& url, std::optional<std::string>& part, std::optional<std::string_view> text,
              UrlParser::State state) {
    if (!text) {
        part.reset();
        return;
    }
    part = std::string();
    (void)UrlParser::run_override(*text, url, state);
}

}  // namespace

void Url::set_query(std::optional<std::string_view> query) { set_part(*this, query_, query, UrlParser::State::query); }

void Url::set_fragment(std::optional<std::string_view> fragment) {
    set_part(*this, fragment_, fragment, UrlParser::State::fragment);
}

Status Url::set_pathname(std::string_view pathname) {
    if (opaque_path_) return make_error("a URL with an opaque path has no pathname to set");
    path_segments_.clear();
    return UrlParser::run_override(pathname, *this, UrlParser::State::path_start);
}

bool is_bad_port(uint16_t port) {
    static constexpr uint16_t kBadPorts[] = {
        1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,   53,
        69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,  123,
        135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,  532,
        540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659,
        4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
    return std::binary_search(std::begin(kBadPorts), std::end(kBadPorts), port);
}

}  // namespace platform::url
