#pragma once
#include <string_view>

namespace platform::hotkey {

// The log target of everything the global-shortcut layer writes.
inline constexpr std::string_view kLogTarget = "platform_hotkey";

}  // namespace platform::hotkey
