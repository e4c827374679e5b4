/*
 * Translates W3C key code names to X11 keysyms. Letters, digits and F1 to F24 are computed from
 * the name, because their keysyms are consecutive; other names are looked up in a table. Matching
 * is exact and case-sensitive, and an unknown name gives no value.
 */
#include "platform/hotkey/key_codes.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>

namespace platform::hotkey {
namespace {

struct NamedKey {
    std::string_view code;
    uint32_t keysym;
};

// Change the 56 together with the list: an extra entry does not compile, but a missing one leaves
// an empty name with keysym 0, which an empty code would match.
constexpr std::array<NamedKey, 56> kNamedKeys = {{
    {"Backquote", XK_grave},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Backslash", XK_backslash},
    {"Semicolon", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"Comma", XK_comma},
    {"Period", XK_period},
    {"Slash", XK_slash},
    {"Tab", XK_Tab},
    {"Escape", XK_Escape},
    {"Backspace", XK_BackSpace},
    {"Enter", XK_Return},
    {"Space", XK_space},
    {"CapsLock", XK_Caps_Lock},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"NumLock", XK_Num_Lock},
    {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause},
    {"PrintScreen", XK_Print},
    {"ContextMenu", XK_Menu},
    {"Numpad0", XK_KP_0},
    {"Numpad1", XK_KP_1},
    {"Numpad2", XK_KP_2},
    {"Numpad3", XK_KP_3},
    {"Numpad4", XK_KP_4},
    {"Numpad5", XK_KP_5},
    {"Numpad6", XK_KP_6},
    {"Numpad7", XK_KP_7},
    {"Numpad8", XK_KP_8},
    {"Numpad9", XK_KP_9},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"AudioVolumeMute", XF86XK_AudioMute},
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<uint32_t> keysym_for_code(std::string_view code) {
    // Gives the lower-case keysym: "KeyC" is XK_a + 2, which is XK_c.
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return XK_a + static_cast<uint32_t>(code[3] - 'A');
    // The main row only; number pad digits have their own names in the table.
    if (code.size() == 6 && code.starts_with("Digit") && is_digit(code[5]))
        return XK_0 + static_cast<uint32_t>(code[5] - '0');
    // F1 to F24; the keysyms are consecutive. No leading zero ("F05").
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && is_digit(code[1]) && code[1] != '0' &&
        (code.size() == 2 || is_digit(code[2]))) {
        // For "F12", n is 1, then 1 * 10 + 2 = 12, which gives XK_F1 + 11.
        uint32_t n = static_cast<uint32_t>(code[1] - '0');
        if (code.size() == 3) n = n * 10 + static_cast<uint32_t>(code[2] - '0');
        if (n <= 24) return XK_F1 + (n - 1);
        // F25 to F99 end here; the table has no names of that form.
        return std::nullopt;
    }
    // Names that fit none of the forms above, such as "F05" or "Key1", also come here and match
    // nothing.
    for (const NamedKey& key : kNamedKeys)
        if (key.code == code) return key.keysym;
    return std::nullopt;
}

}  // namespace platform::hotkey
