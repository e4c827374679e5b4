/*
 * Prepares text for three targets: JSON inside a script element, text without control characters,
 * and filled templates. The JSON writer serializes first and then escapes the finished bytes.
 * PageTemplate records pieces as offsets when it is built, and append_filled later copies them and
 * lets each TemplateValue write itself. A plain value goes in unchanged here, so text that needs
 * HTML escaping must be wrapped in html_escaped.
 */
#include "src/shell_pages/page_text.h"

#include "platform/core/html_escape.h"
#include "platform/core/utf8.h"
#include "platform/json/json_writer.h"

namespace lumovane {

std::string script_safe_json(const platform::json::Value& value) {
    return script_safe_json_text(platform::json::write_compact_sorted(value));
}

std::string script_safe_json_text(std::string_view json) {
    // Compact JSON holds these characters only inside strings, where a
    // \u escape means the same; written raw, "<!--<script>" or "</script>"
    // in a server's text would change how the page's script element parses.
    std::string out;
    // A lower bound only: an escaped "<" grows from one byte to six.
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            // Without a raw "&" the text holds no character reference, should it ever be parsed as
            // HTML.
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. JSON allows them raw in
            // strings, but older JavaScript engines take them as line ends, which breaks a string
            // literal.
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Two more bytes here and one in the loop header pass the whole three-byte character.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string strip_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char32_t c = platform::utf8::next(text, i);
        // The test needs decoded characters: U+0085 is the bytes C2 85, while a byte 85 can also
        // be part of an ordinary letter. Tabs and line feeds go too, so "a\tb\n" becomes "ab";
        // U+00A0 stays.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
        platform::utf8::append(out, c);
    }
    return out;
}

std::string fill_template(std::string_view tmpl, std::span<const std::string_view> values) {
    // The implicit conversion makes each value Kind::Text, which is appended unescaped.
    const std::vector<TemplateValue> plain(values.begin(), values.end());
    std::string out;
    out.reserve(tmpl.size());
    PageTemplate(tmpl).append_filled(out, plain);
    return out;
}

std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> values) {
    return fill_template(tmpl, std::span<const std::string_view>(values.begin(), values.size()));
}

TemplateValue html_escaped(std::string_view text) { return TemplateValue(text, TemplateValue::Kind::Html); }

void TemplateValue::append_to(std::string& out) const {
    switch (kind_) {
        case Kind::Text:
            out += text_;
            return;
        case Kind::Html:
            platform::append_html_escaped(out, text_);
            return;
        case Kind::Written:
            write_(writer_, out);
            return;
    }
}

// The offsets are found in `tmpl` but used on the copy in `text_`; being offsets and not views,
// they stay right when the template is copied or moved.
PageTemplate::PageTemplate(std::string_view tmpl) : text_(tmpl) {
    std::size_t begin = 0;
    std::size_t at = 0;
    while ((at = tmpl.find('{', at)) != std::string_view::npos) {
        std::size_t end = at + 1;
        std::size_t index = 0;
        // Nine digits cannot overflow and are far more than any page needs.
        while (end < tmpl.size() && end - at <= 9 && tmpl[end] >= '0' && tmpl[end] <= '9') {
            index = index * 10 + static_cast<std::size_t>(tmpl[end] - '0');
            ++end;
        }
        // Needs at least one digit and the closing brace, so "{}", "{a}" and a ten-digit number
        // remain text.
        if (end > at + 1 && end < tmpl.size() && tmpl[end] == '}') {
            pieces_.push_back({begin, at - begin, end + 1 - at, index});
            begin = end + 1;
            at = begin;
        } else {
            ++at;
        }
    }
    // Always added, even when empty, so a template without placeholders still yields its text.
    pieces_.push_back({begin, tmpl.size() - begin, 0, 0});
}

void PageTemplate::append_filled(std::string& out, std::span<const TemplateValue> values) const {
    const std::string_view text = text_;
    for (const Piece& piece : pieces_) {
        out.append(text.substr(piece.text_begin, piece.text_size));
        if (piece.placeholder_size == 0) continue;
        if (piece.index < values.size()) {
            // An index may occur more than once and in any order; a Written value then runs its
            // function each time.
            values[piece.index].append_to(out);
        } else {
            out.append(text.substr(piece.text_begin + piece.text_size, piece.placeholder_size));
        }
    }
}

void PageTemplate::append_filled(std::string& out, std::initializer_list<TemplateValue> values) const {
    append_filled(out, std::span<const TemplateValue>(values.begin(), values.size()));
}

std::string PageTemplate::filled(std::initializer_list<TemplateValue> values) const {
    std::string out;
    append_filled(out, values);
    return out;
}

std::string compose_template(
    std::string_view tmpl,
    std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
    std::string out(tmpl);
    for (const auto& [marker, text] : parts) {
        size_t at = 0;
        while ((at = out.find(marker, at)) != std::string::npos) {
            out.replace(at, marker.size(), text);
            // The search goes on behind the inserted text, so a text that holds its own marker
            // cannot loop.
            at += text.size();
        }
    }
    return out;
}

}  // namespace lumovane
