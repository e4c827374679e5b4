#pragma once
// Text rules of the local runtime exchange: UTF-8 checks, white-space
// trimming and the decimal parse of a reported process id.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace lumovane {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// Invalid sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);
// Removes Unicode White_Space from both ends (invalid bytes are not white space).
std::string_view trim_white_space(std::string_view text);
// Unsigned decimal with an optional leading "+"; the errors read
// "cannot parse integer from empty string", "invalid digit found in string"
// and "number too large to fit in target type".
platform::Result<uint64_t> parse_unsigned(std::string_view text, uint64_t max);

}  // namespace lumovane
