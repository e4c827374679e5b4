#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "platform/hotkey/key_codes.h"

namespace {

using platform::hotkey::keysym_for_code;

TEST(KeyCodes, CodeValuesToKeysyms) {
    struct {
        std::string_view code;
        uint32_t keysym;
    } cases[] = {
        {"KeyA", XK_a},
        {"KeyK", XK_k},
        {"KeyZ", XK_z},
        {"Digit0", XK_0},
        {"Digit9", XK_9},
        {"F1", XK_F1},
        {"F9", XK_F9},
        {"F10", XK_F10},
        {"F12", XK_F12},
        {"F24", XK_F24},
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
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Page_Up},
        {"PageDown", XK_Page_Down},
        {"ArrowUp", XK_Up},
        {"ArrowLeft", XK_Left},
        {"Enter", XK_Return},
        {"Space", XK_space},
        {"Numpad0", XK_KP_0},
        {"Numpad7", XK_KP_7},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadEnter", XK_KP_Enter},
        {"PrintScreen", XK_Print},
        {"ContextMenu", XK_Menu},
        {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
        {"MediaTrackPrevious", XF86XK_AudioPrev},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(keysym_for_code(c.code), std::optional<uint32_t>(c.keysym));
    }
}

TEST(KeyCodes, TextsThatNameNoKey) {
    for (std::string_view code : {"", "a", "k", "Keya", "KeyAA", "Key", "Digit", "Digit10", "F0", "F05", "F25", "F",
                                  "f5", "Numpad", "NumpadX", "Unidentified", "keyA", "Super"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(keysym_for_code(code), std::nullopt);
    }
}

}  // namespace
