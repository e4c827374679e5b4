#include "src/shell_pages/page_response.h"

#include <cstdio>
#include <cstdlib>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace lumovane {
namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

[[noreturn]] void fatal(std::string_view what) {
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// Decodes one character at `i` and advances past it. An invalid sequence gives
// U+FFFD and advances past its maximal subpart: the lead byte and those
// continuation bytes that could still have begun a valid sequence.
char32_t decode_utf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80) return b0;
    int need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return kReplacementChar;
    }
    for (int k = 0; k < need; ++k) {
        if (i >= s.size()) return kReplacementChar;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < lo || b > hi) return kReplacementChar;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

bool is_scalar_value(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

void append_utf8(std::string& out, char32_t c) {
    if (!is_scalar_value(c)) c = kReplacementChar;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

const char* html_reference(char32_t c) {
    switch (c) {
        case U'"': return "&quot;";
        case U'&': return "&amp;";
        case U'\'': return "&#39;";
        case U'<': return "&lt;";
        case U'>': return "&gt;";
        default: return nullptr;
    }
}

}  // namespace

platform::HttpResponse html_response(std::string body) {
    platform::HttpResponse response;
    response.status = 200;
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    response.body = std::move(body);
    return response;
}

platform::HttpResponse text_response(int status, std::string_view text) {
    platform::HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::string(text);
    return response;
}

platform::HttpResponse not_found_response() { return text_response(404, "Not found"); }

std::string script_safe_json(const platform::json::Value& value) {
    const std::string json = platform::json::write_compact_sorted(value);
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') {
            out += "<\\/";
            ++i;
        } else {
            out += json[i];
        }
    }
    return out;
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char32_t c = decode_utf8(text, i);
        if (const char* reference = html_reference(c)) {
            out += reference;
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

std::string html_escape_char(char32_t c) {
    if (const char* reference = html_reference(c)) return reference;
    std::string out;
    append_utf8(out, c);
    return out;
}

std::string hex_of_bytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::string hex_of_bytes(std::string_view bytes) {
    return hex_of_bytes(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string strip_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char32_t c = decode_utf8(text, i);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
        append_utf8(out, c);
    }
    return out;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) append_utf8(out, decode_utf8(bytes, i));
    return out;
}

std::string fill_template(std::string_view tmpl, std::span<const std::string_view> values) {
    std::string out;
    out.reserve(tmpl.size());
    size_t i = 0;
    while (i < tmpl.size()) {
        const size_t open = tmpl.find('{', i);
        if (open == std::string_view::npos) {
            out.append(tmpl.substr(i));
            break;
        }
        out.append(tmpl.substr(i, open - i));
        size_t end = open + 1;
        size_t index = 0;
        // Nine digits cannot overflow and are far more than any page needs.
        while (end < tmpl.size() && end - open <= 9 && tmpl[end] >= '0' && tmpl[end] <= '9') {
            index = index * 10 + static_cast<size_t>(tmpl[end] - '0');
            ++end;
        }
        if (end > open + 1 && end < tmpl.size() && tmpl[end] == '}' && index < values.size()) {
            out.append(values[index]);
            i = end + 1;
        } else {
            out += '{';
            i = open + 1;
        }
    }
    return out;
}

std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> values) {
    return fill_template(tmpl, std::span<const std::string_view>(values.begin(), values.size()));
}

std::string compose_template(
    std::string_view tmpl,
    std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
    std::string out(tmpl);
    for (const auto& [marker, text] : parts) {
        size_t at = 0;
        while ((at = out.find(marker, at)) != std::string::npos) {
            out.replace(at, marker.size(), text);
            at += text.size();
        }
    }
    return out;
}

int clamp_page_locale(int locale_index) {
    return locale_index >= 0 && locale_index < static_cast<int>(kPageLocaleCodes.size())
               ? locale_index
               : 0;
}

std::string_view page_locale_code(int locale_index) {
    return kPageLocaleCodes[static_cast<size_t>(clamp_page_locale(locale_index))];
}

platform::Result<PageTextTable> PageTextTable::parse(std::string_view json_text,
                                                     std::span<const std::string_view> keys) {
    const auto doc = platform::json::parse(json_text);
    if (!doc.ok()) return platform::make_error("text table is not JSON: " + doc.error());
    if (!doc->is_object()) return platform::make_error("text table is not a JSON object");
    if (doc->size() != kPageLocaleCodes.size())
        return platform::make_error("text table must hold exactly the nine locales");
    PageTextTable table;
    for (size_t row = 0; row < kPageLocaleCodes.size(); ++row) {
        const std::string code(kPageLocaleCodes[row]);
        const platform::json::Value* locale = doc->find(code);
        if (locale == nullptr || !locale->is_object())
            return platform::make_error("text table lacks the locale " + code);
        for (const std::string_view key : keys) {
            const platform::json::Value* entry = locale->find(key);
            if (entry == nullptr || !entry->is_string())
                return platform::make_error("text table lacks " + std::string(key) + " for " + code);
            table.rows_[row].emplace(std::string(key), *entry->as_string());
        }
        if (locale->size() != keys.size())
            return platform::make_error("text table has unknown keys for " + code);
    }
    return table;
}

PageTextTable PageTextTable::parse_builtin(std::string_view json_text,
                                           std::initializer_list<std::string_view> keys) {
    auto table = parse(json_text, std::span<const std::string_view>(keys.begin(), keys.size()));
    if (!table.ok()) fatal("built-in page text table: " + table.error());
    return std::move(table).value();
}

const std::string& PageTextTable::text(int locale_index, std::string_view key) const {
    const auto& row = rows_[static_cast<size_t>(clamp_page_locale(locale_index))];
    const auto entry = row.find(key);
    if (entry == row.end()) fatal("page text key not in its table: " + std::string(key));
    return entry->second;
}

}  // namespace lumovane
