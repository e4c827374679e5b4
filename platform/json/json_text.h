#pragma once
// Text helpers shared by the JSON reader and writer; UTF-8 itself is read
// with platform/core/utf8.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::json {

// A double the way Rust's Display shows it in serde's messages: the
// shortest round-trip digits written out without an exponent, with ".0"
// added when there is no decimal point ("1.0", "0.00000015", "-0.0").
std::string rust_float_display(double value);

// A string the way Rust's Debug shows it: in double quotes, with \" \\ \t
// \r \n \0 and \u{..} for other control and invisible characters.
std::string rust_debug_string(std::string_view utf8);

}  // namespace platform::json
