#pragma once
// Random text from the system's cryptographic random source, for keys,
// tokens and unique names.

#include <cstddef>
#include <string>

#include "platform/core/result.h"

namespace platform {

// `count` bytes from the system's random source (libsodium's randombytes) as
// lower-case hexadecimal text (hex_of_bytes).
Result<std::string> random_hex(std::size_t count);

}  // namespace platform
