#pragma once
// A key combination as the hotkey backend grabs it.

#include <cstdint>
#include <string>

namespace platform::hotkey {

struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;
};

struct Combination {
    uint32_t id = 0;  // the caller's identifier, handed back with every key event
    Modifiers modifiers;
    std::string code;  // W3C UI Events code value: "KeyK", "F5", "Backquote"
};

enum class KeyState { pressed, released };

// "shift+control+alt+super+KeyK", with only the modifiers that are set.
std::string describe(const Combination& combination);

}  // namespace platform::hotkey
