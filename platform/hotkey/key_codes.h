#pragma once
// W3C UI Events code values ("KeyA", "Digit5", "F12", "Backquote") to X
// keysyms. The keysym is looked up on the keyboard map of the display to find
// the physical key to grab.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::hotkey {

// The keysym of the key's unshifted symbol on a US layout; nothing for a
// code that names no key we can grab.
std::optional<uint32_t> keysym_for_code(std::string_view code);

}  // namespace platform::hotkey
