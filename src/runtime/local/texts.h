#pragma once
// Text rules of the local runtime exchange: the decimal parse of a reported
// process id (UTF-8 checks and trimming are platform/core/utf8.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace lumovane {

// Unsigned decimal with an optional leading "+"; the errors read
// "cannot parse integer from empty string", "invalid digit found in string"
// and "number too large to fit in target type".
platform::Result<uint64_t> parse_unsigned(std::string_view text, uint64_t max);

}  // namespace lumovane
