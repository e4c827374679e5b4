#include "platform/url/url_pattern.h"

namespace platform::url {

// Skeleton: the compiler arrives in a later commit.
Result<UrlPattern> UrlPattern::compile(std::string_view, Widening) {
    return make_error("URL pattern: not implemented yet");
}
bool UrlPattern::matches(const Url&) const { return false; }
bool UrlPattern::matches(std::string_view) const { return false; }

Result<WindowPattern> WindowPattern::compile(std::string_view glob) {
    WindowPattern p;
    p.glob_ = std::string(glob);
    return p;
}
bool WindowPattern::matches(std::string_view label) const { return label == glob_; }

}  // namespace platform::url
