/*
 * Decodes, encodes, checks and repairs UTF-8 one scalar value at a time. The strict checking sits
 * in decode; next, is_valid, make_valid and trim_white_space build on it and move by the length it
 * reports. That length is at least 1 even for invalid input, so loops that advance by it end.
 * prefix skips decoding and counts lead bytes, which is why it needs valid text.
 */
#include "platform/core/utf8.h"

namespace platform::utf8 {

Decoded decode(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    char32_t cp = 0;
    // The range of the first continuation byte rules out overlong forms,
    // surrogates and values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could start only overlong forms, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A stray continuation byte, or a byte that can start no sequence, is taken alone.
        return {0, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (at + k >= text.size()) return {0, k, false};
        const unsigned char b = byte(at + k);
        // The offending byte is not counted, so it is decoded next as a possible lead: E2 82 41
        // gives length 2 here, and 41 is still read as "A".
        if (b < low || b > high) return {0, k, false};
        // Only the first continuation byte can have a narrowed range.
        low = 0x80;
        high = 0xBF;
        // Each byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

char32_t next(std::string_view text, std::size_t& at) {
    const Decoded d = decode(text, at);
    at += d.length;
    return d.valid ? d.code_point : kReplacement;
}

void append(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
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

bool is_valid(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode(bytes, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string make_valid(std::string_view bytes) {
    std::string out;
    // A starting size only: a single invalid byte grows to three.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Decoded d = decode(bytes, i);
        if (d.valid) {
            out.append(bytes.substr(i, d.length));
        } else {
            out.append(kReplacementBytes);
        }
        i += d.length;
    }
    return out;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode(text, begin);
        if (!d.valid || !is_white_space(d.code_point)) break;
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last scalar value.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        const Decoded d = decode(text, start);
        // The character must reach exactly to end. In the bytes 20 80 the space decodes with
        // length 1, short of end, so the stray 80 stops the trimming.
        if (!d.valid || start + d.length != end || !is_white_space(d.code_point)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view prefix(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Cutting at the next lead byte keeps continuation bytes with their character: "éa"
            // with a limit of 1 is cut at index 2.
            if (chars == max_chars) return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

}  // namespace platform::utf8
