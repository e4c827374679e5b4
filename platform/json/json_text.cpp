#include "platform/json/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace platform::json {
namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t i, uint32_t* cp_out) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = at(i);
    std::size_t n = text.size() - i;
    if (b0 < 0x80) {
        if (cp_out) *cp_out = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (n < 2 || (at(i + 1) & 0xC0) != 0x80) return 0;
        if (cp_out) *cp_out = ((b0 & 0x1Fu) << 6) | (at(i + 1) & 0x3Fu);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n < 3) return 0;
        unsigned char b1 = at(i + 1);
        unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        if (b1 < lo || b1 > hi || (at(i + 2) & 0xC0) != 0x80) return 0;
        if (cp_out) *cp_out = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (at(i + 2) & 0x3Fu);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (n < 4) return 0;
        unsigned char b1 = at(i + 1);
        unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (b1 < lo || b1 > hi || (at(i + 2) & 0xC0) != 0x80 || (at(i + 3) & 0xC0) != 0x80) return 0;
        if (cp_out)
            *cp_out = ((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((at(i + 2) & 0x3Fu) << 6) | (at(i + 3) & 0x3Fu);
        return 4;
    }
    return 0;
}

// Length of the ill-formed sequence at text[i] that becomes one U+FFFD: the
// longest start of a well-formed sequence found there, or the one byte that
// can start none (the Unicode standard's recommended practice, which
// String::from_utf8_lossy and the text helpers of the pages follow too).
std::size_t maximal_invalid_subpart(std::string_view text, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = at(i);
    std::size_t needed = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        needed = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        needed = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    }
    std::size_t n = 1;
    // Only the second byte has a narrowed range; later ones are any continuation.
    while (n <= needed && i + n < text.size()) {
        unsigned char b = at(i + n);
        if (n == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
        ++n;
    }
    return n;
}

// Characters that Rust's Debug escapes besides the ASCII controls: C1
// controls, grapheme extenders and invisible format characters (an
// approximation of Rust's printable and Grapheme_Extend tables covering the
// characters that matter in practice).
bool rust_escapes(uint32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return true;
    if (cp >= 0x80 && cp <= 0x9F) return true;
    if (cp == 0xAD) return true;
    if (cp >= 0x300 && cp <= 0x36F) return true;   // combining diacritical marks
    if (cp >= 0x483 && cp <= 0x489) return true;
    if (cp >= 0x591 && cp <= 0x5BD) return true;
    if (cp >= 0x610 && cp <= 0x61A) return true;
    if (cp == 0x61C) return true;
    if (cp >= 0x64B && cp <= 0x65F) return true;
    if (cp >= 0x1AB0 && cp <= 0x1AFF) return true;
    if (cp >= 0x1DC0 && cp <= 0x1DFF) return true;
    if (cp >= 0x200B && cp <= 0x200F) return true;
    if (cp >= 0x2028 && cp <= 0x202E) return true;
    if (cp >= 0x2060 && cp <= 0x206F) return true;
    if (cp >= 0x20D0 && cp <= 0x20F0) return true;
    if (cp >= 0xD800 && cp <= 0xDFFF) return true;
    if (cp >= 0xFE00 && cp <= 0xFE0F) return true;
    if (cp >= 0xFE20 && cp <= 0xFE2F) return true;
    if (cp == 0xFEFF) return true;
    if (cp >= 0xFFF0 && cp <= 0xFFFB) return true;
    if (cp >= 0xE0000 && cp <= 0xE0FFF) return true;  // tags and variation selectors supplement
    if ((cp & 0xFFFE) == 0xFFFE) return true;  // noncharacters
    return false;
}

const char kLowerHex[] = "0123456789abcdef";

}  // namespace

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8_sequence(text, i, nullptr);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t next_code_point(std::string_view text, std::size_t i, uint32_t& cp) {
    return utf8_sequence(text, i, &cp);
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = utf8_sequence(text, i, nullptr);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += maximal_invalid_subpart(text, i);
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string rust_float_display(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool negative = !sci.empty() && sci[0] == '-';
    if (negative) sci.erase(0, 1);
    std::size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exponent = std::atoi(sci.c_str() + e + 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    // value = 0.digits * 10^(exponent + 1)
    int point = exponent + 1;
    std::string out = negative ? "-" : "";
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += ".";
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string rust_debug_string(std::string_view utf8) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < utf8.size()) {
        uint32_t cp = 0;
        std::size_t n = utf8_sequence(utf8, i, &cp);
        if (n == 0) {
            out += "\\u{fffd}";
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (rust_escapes(cp)) {
                    out += "\\u{";
                    bool started = false;
                    for (int shift = 20; shift >= 0; shift -= 4) {
                        unsigned d = (cp >> shift) & 0xF;
                        if (d != 0 || started || shift == 0) {
                            out.push_back(kLowerHex[d]);
                            started = true;
                        }
                    }
                    out += "}";
                } else {
                    out.append(utf8.substr(i, n));
                }
        }
        i += n;
    }
    out += "\"";
    return out;
}

}  // namespace platform::json
