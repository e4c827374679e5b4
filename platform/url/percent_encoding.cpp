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
        if (c == '%' && i + 2 < input.size() && ascii::is_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
            ascii::is_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(input[i + 2])));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace platform::url
