/*
 * Turns page templates into finished text in two stages. The compose functions first put whole
 * style and script texts in place of named markers; PageTemplate then cuts the result into pieces
 * once, and append_filled walks them, letting each TemplateValue append itself. The value, not the
 * template, decides whether it is escaped. fill_template takes the second stage for plain messages
 * and marks its values as markup, so they go in unescaped.
 */
#include "src/shell_pages/page_template.h"

#include "pages/page_assets.h"
#include "platform/core/html_escape.h"

namespace lumovane {

std::string fill_template(std::string_view tmpl, std::span<const std::string_view> values) {
    std::vector<TemplateValue> plain;
    plain.reserve(values.size());
    // A bare string_view would convert to an escaped value, and a message that is not HTML would
    // then show entities.
    for (const std::string_view value : values) plain.push_back(trusted(value));
    std::string out;
    out.reserve(tmpl.size());
    PageTemplate(tmpl).append_filled(out, plain);
    return out;
}

std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> values) {
    return fill_template(tmpl, std::span<const std::string_view>(values.begin(), values.size()));
}

TemplateValue trusted(std::string_view markup) { return TemplateValue(markup, TemplateValue::Kind::Markup); }

void TemplateValue::append_to(std::string& out) const {
    switch (kind_) {
        case Kind::Escaped:
            platform::append_html_escaped(out, text_);
            return;
        case Kind::Markup:
            out += text_;
            return;
        case Kind::Written:
            write_(writer_, out);
            return;
    }
}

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
        if (end > at + 1 && end < tmpl.size() && tmpl[end] == '}') {
            // For "Hi {0}!" this stores {0, 3, 3, 0}: three bytes of text, then a three-byte
            // placeholder for value 0. The closing piece is {6, 1, 0, 0}.
            pieces_.push_back({begin, at - begin, end + 1 - at, index});
            begin = end + 1;
            at = begin;
        } else {
            // Only this brace is skipped, so in "{{0}" the second one is still found and the first
            // stays as text.
            ++at;
        }
    }
    pieces_.push_back({begin, tmpl.size() - begin, 0, 0});
}

void PageTemplate::append_filled(std::string& out, std::span<const TemplateValue> values) const {
    const std::string_view text = text_;
    for (const Piece& piece : pieces_) {
        out.append(text.substr(piece.text_begin, piece.text_size));
        if (piece.placeholder_size == 0) continue;
        if (piece.index < values.size()) {
            values[piece.index].append_to(out);
        } else {
            // With two values, "{2}" comes out as "{2}".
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
            // Stepping over the inserted text keeps a marker inside it from being replaced again
            // without end. A later marker in the list is still found there, as each marker
            // searches from the start. Markers must not be empty.
            at += text.size();
        }
    }
    return out;
}

std::string compose_page_template(
    std::string_view tmpl,
    std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
    // The shared scripts come second, so their markers are also expanded inside the page's own
    // parts.
    return compose_template(compose_template(tmpl, parts),
                            {{"@invoke_desktop@", page_assets::common_invoke_desktop_js},
                             {"@error_text@", page_assets::common_error_text_js}});
}

}  // namespace lumovane
