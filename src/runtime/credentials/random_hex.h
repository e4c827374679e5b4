#pragma once
// Random text from the OS random source, for keys, tokens and unique names.

#include <cstddef>
#include <string>

#include "platform/core/result.h"

namespace lumovane {

// `count` bytes from the OS random source as lower-case hexadecimal text.
platform::Result<std::string> random_hex(std::size_t count);

}  // namespace lumovane
