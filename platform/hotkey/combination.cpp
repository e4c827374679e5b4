/*
 * Builds a readable name from the set modifiers, in a fixed order, and the key code; the id does
 * not appear in it.
 */
#include "platform/hotkey/combination.h"

namespace platform::hotkey {

std::string describe(const Combination& combination) {
    std::string text;
    if (combination.modifiers.shift) text += "shift+";
    if (combination.modifiers.control) text += "control+";
    if (combination.modifiers.alt) text += "alt+";
    if (combination.modifiers.super) text += "super+";
    return text + combination.code;
}

}  // namespace platform::hotkey
