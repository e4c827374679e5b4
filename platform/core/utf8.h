#pragma once
// UTF-8 as the shell reads it: strict decoding (no overlong forms, no
// surrogates, nothing above U+10FFFF), repair with U+FFFD for each maximal
// invalid subpart (the Unicode and WHATWG Encoding practice), trimming of
// Unicode White_Space and cutting after a number of scalar values.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

struct Decoded {
    char32_t code_point = 0;  // meaningful only when valid
    std::size_t length = 0;   // bytes taken; for an invalid sequence its maximal subpart
    bool valid = false;
};

// The scalar value that starts at `text[at]` (at < text.size()).
Decoded decode(std::string_view text, std::size_t at);
// Decodes at `at` and advances past it; an invalid sequence gives U+FFFD.
char32_t next(std::string_view text, std::size_t& at);
// Appends the encoding of `c`; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void append(std::string& out, char32_t c);

bool is_valid(std::string_view bytes);
// The bytes with each maximal invalid subpart replaced by U+FFFD.
std::string make_valid(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(char32_t c);
// Without Unicode White_Space at either end (invalid bytes are not white space).
std::string_view trim_white_space(std::string_view text);

// The first `max_chars` scalar values of valid UTF-8 text (the whole text
// when shorter); every byte that is not a continuation byte starts one.
std::string_view prefix(std::string_view text, std::size_t max_chars);

}  // namespace platform::utf8
