#pragma once
// The global shortcut's key combination: an accelerator text or a saved
// binding read into one normalized combination, and the rules a binding
// must meet to be a global shortcut at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hotkey/combination.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

// A binding as the shortcut service knows it.
struct ResolvedShortcut {
    DesktopGlobalShortcutBinding binding;  // normalized: code is a W3C UI Events code value
    std::string accelerator;               // e.g. "shift+control+KeyK"
    uint32_t id = 0;                       // stable per combination
};

// Parses an accelerator text: modifiers joined by "+" and one key, either a
// W3C code value ("KeyA", "Backquote", "F5") or a plain key name ("a", "5").
std::optional<ResolvedShortcut> parse_accelerator(std::string_view text);

// Nothing when no Super, Control or Alt modifier is set, when the text does
// not parse, or when the key is Enter, Space or an arrow key.
std::optional<ResolvedShortcut> resolve_shortcut_binding(const DesktopGlobalShortcutBinding& binding);

// The combination the platform hotkey layer grabs for `shortcut`.
platform::hotkey::Combination hotkey_combination(const ResolvedShortcut& shortcut);

}  // namespace lumovane
