#include <fnmatch.h>

#include "platform/url/url_pattern.h"

namespace platform::url {

Result<WindowPattern> WindowPattern::compile(std::string_view glob) {
    const std::string quoted = "window pattern \"" + std::string(glob) + "\": ";
    if (glob.empty()) return make_error(quoted + "empty");
    if (glob.find('\0') != std::string_view::npos) return make_error(quoted + "holds a NUL character");
    WindowPattern pattern;
    pattern.glob_ = std::string(glob);
    pattern.literal_ = true;
    // fnmatch reads an unclosed "[" and a trailing "\" as plain characters; a
    // pattern of the shell that has them is a mistake, so they are refused.
    for (size_t i = 0; i < glob.size(); ++i) {
        const char c = glob[i];
        if (c == '\\') {
            if (i + 1 == glob.size()) return make_error(quoted + "ends in '\\'");
            pattern.literal_ = false;
            ++i;
        } else if (c == '*' || c == '?') {
            pattern.literal_ = false;
        } else if (c == '[') {
            size_t end = i + 1;
            if (end < glob.size() && (glob[end] == '!' || glob[end] == '^')) ++end;
            if (end < glob.size() && glob[end] == ']') ++end;  // a leading "]" is a member
            end = glob.find(']', end);
            if (end == std::string_view::npos) return make_error(quoted + "has an unclosed '['");
            pattern.literal_ = false;
            i = end;
        }
    }
    return pattern;
}

bool WindowPattern::matches(std::string_view label) const {
    if (literal_) return label == glob_;
    if (label.find('\0') != std::string_view::npos) return false;
    return fnmatch(glob_.c_str(), std::string(label).c_str(), 0) == 0;
}

}  // namespace platform::url
