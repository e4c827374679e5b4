#pragma once
// The template mechanics of the shell's pages: numbered placeholders {0},
// {1}, ... filled in one pass, and the include markers that put a page's
// style and script files into its template.
//
// A page template inserts each value HTML-escaped unless the value says it is
// the program's own markup (trusted, written_by), so no text, outside or
// localized, reaches a page's HTML source unescaped by accident. Texts a
// page's script needs go into its one script-safe JSON object
// (script_safe_json.h), never into a slot inside the script.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumovane {

// Fills the numbered placeholders of a text template (a message, not markup)
// in one pass: inserted values are never scanned again, and a brace sequence
// that is not a placeholder with a given value is copied unchanged. Values
// are inserted as they are.
std::string fill_template(std::string_view tmpl, std::span<const std::string_view> values);
std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> values);

// A value for PageTemplate: text, HTML-escaped as it is inserted; the
// program's own markup, inserted as it is (trusted); or the program's own
// markup written in place by a function (written_by), so that a long part is
// not built apart first.
class TemplateValue {
public:
    TemplateValue(std::string_view text) : text_(text) {}
    TemplateValue(const std::string& text) : text_(text) {}
    TemplateValue(const char* text) : text_(text) {}

    friend TemplateValue trusted(std::string_view markup);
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
    enum class Kind : std::uint8_t { Escaped, Markup, Written };
    TemplateValue(std::string_view text, Kind kind) : text_(text), kind_(kind) {}
    std::string_view text_;
    Kind kind_ = Kind::Escaped;
    const void* writer_ = nullptr;
    void (*write_)(const void*, std::string&) = nullptr;
};
// The program's own markup (fragments and constants of pages/, markup built
// from them, script-safe JSON), inserted unchanged. Never for text: a text,
// localized or not, goes in as a plain value and is escaped.
TemplateValue trusted(std::string_view markup);

// A template parsed once into its texts and numbered placeholders; it fills
// as fill_template does, without scanning the template again.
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

// compose_template with, after the page's own parts, the scripts the pages
// share: "@invoke_desktop@" (invokeDesktop, the call to the shell) and
// "@error_text@" (errorText, a refusal's text).
std::string compose_page_template(
    std::string_view tmpl,
    std::initializer_list<std::pair<std::string_view, std::string_view>> parts = {});

// The main window's pages reserve no room for window chrome of their own.
inline constexpr std::string_view kWindowChromeHeight = "0px";
inline constexpr std::string_view kWindowChromeMarkup = "";

}  // namespace lumovane
