#pragma once
// The one escaper for outside text placed in markup: the shell's pages and
// the body of a notification for a server that reads it as markup.
//
// Text is UTF-8; an invalid byte sequence never throws: each maximal invalid
// subpart becomes U+FFFD, so the result is always valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Which characters a place in markup needs replaced. Attribute values and
// element text of the pages take all five; a notification body is element
// text only, where quotes mean themselves and are written as they are.
enum class MarkupEscapes : std::uint8_t {
    QuotesToo,   // " & ' < >
    StartsOnly,  // & < > (what would start markup)
};

// Replaces the double quote, ampersand, apostrophe, less-than and greater-than
// signs by their character references (only the ampersand and the two angle
// brackets for MarkupEscapes::StartsOnly); all other characters are copied.
std::string html_escape(std::string_view text, MarkupEscapes escapes = MarkupEscapes::QuotesToo);
// The same, appended to `out`.
void append_html_escaped(std::string& out, std::string_view text,
                         MarkupEscapes escapes = MarkupEscapes::QuotesToo);

// The replacement of one character, or its UTF-8 form when it is none of the
// five. A value that is no Unicode scalar value gives U+FFFD.
std::string html_escape_char(char32_t c);

}  // namespace platform
