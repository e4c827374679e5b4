#pragma once
// The URL Standard's percent-encode sets, percent-encoding and -decoding, and
// the Encoding Standard's UTF-8 decode (ill-formed sequences become U+FFFD),
// on UTF-8 byte strings.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/ascii.h"

namespace platform::url {

// Each set contains the one before it in this list, except that the
// fragment set and the query sets are two branches above the C0 control set.
enum class EncodeSet : uint8_t {
    c0_control,       // C0 controls and every code point above U+007E
    fragment,         // C0 control + space " < > `
    query,            // C0 control + space " # < >
    special_query,    // query + '
    path,             // query + ? ^ ` { }
    userinfo,         // path + / : ; = @ [ \ ] |
    component,        // userinfo + $ % & + ,
    form_urlencoded,  // component + ! ' ( ) ~
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` with every byte of the set written as "%XX" (upper-case hex).
// Bytes of 0x80 and above are always encoded: UTF-8 percent-encoding of a
// code point is the percent-encoding of each of its bytes.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
inline void percent_encode_append(std::string& out, unsigned char byte, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_encode_set(byte, set)) {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    } else {
        out += static_cast<char>(byte);
    }
}
std::string percent_encode(std::string_view bytes, EncodeSet set);

// "%XX" with two hex digits becomes the byte; anything else stays as it is.
std::string percent_decode(std::string_view input);

// The Encoding Standard's UTF-8 decode (each maximal ill-formed subsequence
// becomes U+FFFD) is platform::utf8::make_valid.

// The value of a hexadecimal digit (ascii::is_hex_digit).
inline int hex_value(unsigned char c) {
    if (ascii::is_digit(static_cast<char>(c))) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

}  // namespace platform::url
