#include "src/shell_pages/control_chars.h"

#include "platform/core/utf8.h"

namespace lumovane {

std::string strip_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char32_t c = platform::utf8::next(text, i);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
        platform::utf8::append(out, c);
    }
    return out;
}

}  // namespace lumovane
