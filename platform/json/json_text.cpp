#include "platform/json/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "platform/core/utf8.h"

namespace platform::json {
namespace {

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
    // Masking off the lowest bit catches the last two code points of each plane: 0x1FFFE and
    // 0x1FFFF both give 0xFFFE.
    if ((cp & 0xFFFE) == 0xFFFE) return true;  // noncharacters
    return false;
}

const char kLowerHex[] = "0123456789abcdef";

}  // namespace

std::string rust_float_display(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision, to_chars emits the shortest digits that read back as the same double.
    // That takes far fewer than 64 bytes, so res.ec needs no check.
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
    // 1.5e-07 has digits "15" and point -6: "0.", six zeros, then "15" gives 0.00000015.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        // 100 arrives as "1e+02", so digits is "1" and point is 3; two zeros are padded, giving
        // "100.0". Zero has point 1 and becomes "0.0".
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
        const platform::utf8::Decoded decoded = platform::utf8::decode(utf8, i);
        if (!decoded.valid) {
            out += "\\u{fffd}";
            ++i;
            continue;
        }
        const uint32_t cp = decoded.code_point;
        const std::size_t n = decoded.length;
        // These cases must come before rust_escapes, which also matches tab, CR, LF and NUL and
        // would print them in the long form.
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
