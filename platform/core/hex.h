#pragma once
// Bytes as hexadecimal text, the form of the program's tokens, keys and
// identifiers made from bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex_of_bytes(std::span<const std::uint8_t> bytes);
std::string hex_of_bytes(std::string_view bytes);

}  // namespace platform
