#include "platform/url/percent_encoding.h"

#include <array>

namespace platform::url {
namespace {

constexpr uint8_t bit(EncodeSet set) { return static_cast<uint8_t>(1u << static_cast<unsigned>(set)); }

// For every ASCII byte, the sets that contain it, one bit per set.
constexpr std::array<uint8_t, 128> make_set_table() {
    std::array<uint8_t, 128> table{};
    auto add = [&table](std::string_view chars, uint8_t sets) {
        for (char c : chars) table[static_cast<unsigned char>(c)] |= sets;
    };
    const uint8_t from_form = bit(EncodeSet::form_urlencoded);
    const uint8_t from_component = from_form | bit(EncodeSet::component);
    const uint8_t from_userinfo = from_component | bit(EncodeSet::userinfo);
    const uint8_t from_path = from_userinfo | bit(EncodeSet::path);
    const uint8_t from_special_query = from_path | bit(EncodeSet::special_query);
    const uint8_t from_query = from_special_query | bit(EncodeSet::query);
    const uint8_t all = from_query | bit(EncodeSet::fragment) | bit(EncodeSet::c0_control);

    for (unsigned c = 0; c < 0x20; ++c) table[c] = all;
    table[0x7F] = all;
    add(" \"<>", from_query | bit(EncodeSet::fragment));
    add("#", from_query);
    add("`", bit(EncodeSet::fragment) | from_path);
    add("'", from_form | bit(EncodeSet::special_query));
    add("?^{}", from_path);
    add("/:;=@[\\]|", from_userinfo);
    add("$%&+,", from_component);
    add("!()~", from_form);
    return table;
}

constexpr std::array<uint8_t, 128> kSetTable = make_set_table();

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
    if (byte >= 0x80) return true;
    return (kSetTable[byte] & bit(set)) != 0;
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    for (char c : bytes) percent_encode_append(out, static_cast<unsigned char>(c), set);
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    percent_encode_append(out, bytes, set);
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c == '%' && i + 2 < input.size() &&
            is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
            is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(input[i + 2])));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// The Encoding Standard's UTF-8 decoder. Calls emit(code_point) for every
// scalar value, with U+FFFD in place of each ill-formed subsequence.
template <typename Emit>
void decode_utf8(std::string_view bytes, Emit&& emit) {
    uint32_t code_point = 0;
    int bytes_seen = 0;
    int bytes_needed = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (bytes_needed == 0) {
            if (byte <= 0x7F) {
                emit(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0xF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x7;
            } else {
                emit(0xFFFD);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
            lower = 0x80;
            upper = 0xBF;
            emit(0xFFFD);
            --i;  // the byte starts over
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++bytes_seen == bytes_needed) {
            emit(code_point);
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
        }
    }
    if (bytes_needed != 0) emit(0xFFFD);
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (unsigned char c : bytes) {
        // Only text with non-ASCII bytes needs the decoder.
        if (c >= 0x80) return utf8_decode_to_valid(bytes) == bytes;
    }
    return true;
}

std::string utf8_decode_to_valid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    decode_utf8(bytes, [&out](uint32_t cp) { append_utf8(out, cp); });
    return out;
}

}  // namespace platform::url
