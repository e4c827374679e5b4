#pragma once
// Text helpers shared by the JSON reader and writer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::json {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view text);

// The length of the well-formed UTF-8 sequence at text[i] with its code
// point in `cp`, or 0 when the bytes there are ill-formed.
std::size_t next_code_point(std::string_view text, std::size_t i, uint32_t& cp);

// `text` with each maximal ill-formed subpart (as the Unicode standard
// recommends: "\xE2\x82" is one, "\xC0\xAF" two) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// A double the way Rust's Display shows it in serde's messages: the
// shortest round-trip digits written out without an exponent, with ".0"
// added when there is no decimal point ("1.0", "0.00000015", "-0.0").
std::string rust_float_display(double value);

// A string the way Rust's Debug shows it: in double quotes, with \" \\ \t
// \r \n \0 and \u{..} for other control and invisible characters.
std::string rust_debug_string(std::string_view utf8);

}  // namespace platform::json
