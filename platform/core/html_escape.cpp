#include "platform/core/html_escape.h"

#include "platform/core/utf8.h"

namespace platform {
namespace {

const char* html_reference(char32_t c, MarkupEscapes escapes) {
    switch (c) {
        case U'"': return escapes == MarkupEscapes::QuotesToo ? "&quot;" : nullptr;
        case U'&': return "&amp;";
        case U'\'': return escapes == MarkupEscapes::QuotesToo ? "&#39;" : nullptr;
        case U'<': return "&lt;";
        case U'>': return "&gt;";
        default: return nullptr;
    }
}

bool needs_reference(char c, MarkupEscapes escapes) {
    if (c == '&' || c == '<' || c == '>') return true;
    return escapes == MarkupEscapes::QuotesToo && (c == '"' || c == '\'');
}

}  // namespace

void append_html_escaped(std::string& out, std::string_view text, MarkupEscapes escapes) {
    // Most texts need nothing replaced: those are copied in one piece.
    bool plain = true;
    bool ascii = true;
    for (const char c : text) {
        if (needs_reference(c, escapes)) {
            plain = false;
            break;
        }
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    }
    if (plain && (ascii || utf8::is_valid(text))) {
        out += text;
        return;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = utf8::next(text, i);
        if (const char* reference = html_reference(c, escapes)) {
            out += reference;
        } else {
            utf8::append(out, c);
        }
    }
}

std::string html_escape(std::string_view text, MarkupEscapes escapes) {
    std::string out;
    out.reserve(text.size());
    append_html_escaped(out, text, escapes);
    return out;
}

std::string html_escape_char(char32_t c) {
    if (const char* reference = html_reference(c, MarkupEscapes::QuotesToo)) return reference;
    std::string out;
    utf8::append(out, c);
    return out;
}

}  // namespace platform
