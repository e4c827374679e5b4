#pragma once
// Text helpers shared by the shell's own pages and by every module that hands
// text to a page script or a file name: the script-safe JSON writer, the
// control-character filter and the template mechanics of the shell's pages
// (the HTML escaper is platform/core/html_escape.h). All are pure functions.
//
// Text is UTF-8. Where a helper works on characters, an invalid byte sequence
// never throws: each maximal invalid subpart (as in the Unicode standard's
// recommended practice) becomes U+FFFD, so the result is always valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json_value.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

// Compact JSON (members in ascending byte order of their keys, only what JSON
// requires escaped, invalid UTF-8 replaced by U+FFFD) with "<", ">", "&",
// U+2028 and U+2029 written as \u escapes, so it can stand inside a script
// element whatever its strings hold. Every page puts outside text through it.
std::string script_safe_json(const platform::json::Value& value);
// The same escaping for JSON text already written in a fixed member order.
std::string script_safe_json_text(std::string_view json);

// Drops U+0000..U+001F and U+007F..U+009F; nothing is trimmed.
std::string strip_control_chars(std::string_view text);

// Fills the numbered placeholders {0}, {1}, ... of a template in one pass:
// inserted values are never scanned again, and a brace sequence that is not a
// placeholder with a given value is copied unchanged. Values are inserted
// without escaping, so they must be the program's own texts.
std::string fill_template(std::string_view tmpl, std::span<const std::string_view> values);
std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> values);

// A value for PageTemplate: inserted as it is (the program's own text or
// markup), HTML-escaped as it is inserted (html_escaped), or written in place
// by a function (written_by), so that a long part is not built apart first.
class TemplateValue {
public:
    TemplateValue(std::string_view text) : text_(text) {}
    TemplateValue(const std::string& text) : text_(text) {}
    TemplateValue(const char* text) : text_(text) {}

    friend TemplateValue html_escaped(std::string_view text);
    // `write(out)` appends the value; `write` must outlive the filling.
    template <typename Write>
    static TemplateValue written_by(const Write& write) {
        TemplateValue value{std::string_view(), Kind::Written};
        value.writer_ = &write;
        value.write_ = [](const void* writer, std::string& out) { (*static_cast<const Write*>(writer))(out); };
        return value;
    }

    void append_to(std::string& out) const;

private:
    enum class Kind : std::uint8_t { Text, Html, Written };
    TemplateValue(std::string_view text, Kind kind) : text_(text), kind_(kind) {}
    std::string_view text_;
    Kind kind_ = Kind::Text;
    const void* writer_ = nullptr;
    void (*write_)(const void*, std::string&) = nullptr;
};
TemplateValue html_escaped(std::string_view text);

// A template parsed once into its texts and numbered placeholders, for
// fragments filled many times (a row per item); it fills as fill_template
// does, without scanning the template again.
class PageTemplate {
public:
    explicit PageTemplate(std::string_view tmpl);

    void append_filled(std::string& out, std::span<const TemplateValue> values) const;
    void append_filled(std::string& out, std::initializer_list<TemplateValue> values) const;
    std::string filled(std::initializer_list<TemplateValue> values) const;

private:
    // The text before a placeholder and the placeholder, as offsets into
    // `text_`; the last piece has no placeholder.
    struct Piece {
        std::size_t text_begin = 0;
        std::size_t text_size = 0;
        std::size_t placeholder_size = 0;  // 0: none
        std::size_t index = 0;
    };
    std::string text_;
    std::vector<Piece> pieces_;
};

// Replaces named include markers (for example "@card_style@") of a page's
// template by the texts of its style and script files, each marker in turn;
// used once per page when its template is first needed.
std::string compose_template(
    std::string_view tmpl,
    std::initializer_list<std::pair<std::string_view, std::string_view>> parts);

// The main window's pages reserve no room for window chrome of their own.
inline constexpr std::string_view kWindowChromeHeight = "0px";
inline constexpr std::string_view kWindowChromeMarkup = "";

}  // namespace lumovane
