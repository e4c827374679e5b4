#include "platform/core/hex.h"

#include "platform/core/byte_span.h"

namespace platform {

std::string hex_of_bytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

std::string hex_of_bytes(std::string_view bytes) { return hex_of_bytes(byte_span(bytes)); }

}  // namespace platform
