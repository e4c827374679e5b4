#pragma once
// Built-in files are string constants, while image interfaces take bytes.

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

inline std::span<const std::uint8_t> byte_span(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace platform
