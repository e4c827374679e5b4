#include "src/shortcut/accelerator.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/core/ascii.h"
#include "platform/core/utf8.h"

namespace lumovane {
namespace {

namespace ascii = platform::ascii;

constexpr std::array<std::string_view, 46> kNamedCodes = {
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "Minus", "Period",
    "Quote", "Semicolon", "Slash", "Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End",
    "Home", "Insert", "PageDown", "PageUp", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp",
    "NumLock", "NumpadAdd", "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadEqual",
    "NumpadMultiply", "NumpadSubtract", "Escape", "PrintScreen", "ScrollLock", "Pause",
    "AudioVolumeDown", "AudioVolumeUp", "AudioVolumeMute", "MediaPlayPause", "MediaStop",
    "MediaTrackNext", "MediaTrackPrevious", "ContextMenu"};

// Plain key names people write, to their code values.
struct Alias {
    std::string_view name;
    std::string_view code;
};
constexpr std::array<Alias, 24> kAliases = {{
    {"`", "Backquote"}, {"\\", "Backslash"}, {"[", "BracketLeft"}, {"]", "BracketRight"},
    {",", "Comma"}, {"=", "Equal"}, {"-", "Minus"}, {".", "Period"}, {"'", "Quote"},
    {";", "Semicolon"}, {"/", "Slash"}, {"return", "Enter"}, {"esc", "Escape"},
    {"up", "ArrowUp"}, {"down", "ArrowDown"}, {"left", "ArrowLeft"}, {"right", "ArrowRight"},
    {"del", "Delete"}, {"ins", "Insert"}, {"pgup", "PageUp"}, {"pgdn", "PageDown"},
    {"plus", "Equal"}, {"space", "Space"}, {"backtick", "Backquote"},
}};

std::optional<std::string> key_code(std::string_view token) {
    std::string l = ascii::to_lower(token);
    if (l.size() == 1 && ascii::is_alpha(l[0])) return std::string("Key") + ascii::to_upper(l[0]);
    if (l.size() == 1 && ascii::is_digit(l[0])) return std::string("Digit") + l;
    if (l.size() == 4 && l.starts_with("key") && ascii::is_alpha(l[3]))
        return std::string("Key") + ascii::to_upper(l[3]);
    if (l.size() == 6 && l.starts_with("digit") && ascii::is_digit(l[5])) return std::string("Digit") + l[5];
    if (l.size() == 7 && l.starts_with("numpad") && ascii::is_digit(l[6])) return std::string("Numpad") + l[6];
    if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f') {
        int n = 0;
        for (size_t i = 1; i < l.size(); ++i) {
            if (!ascii::is_digit(l[i])) return std::nullopt;
            n = n * 10 + (l[i] - '0');
        }
        if (n >= 1 && n <= 24) {
            return "F" + std::to_string(n);
        }
        return std::nullopt;
    }
    for (std::string_view code : kNamedCodes)
        if (ascii::to_lower(code) == l) return std::string(code);
    for (const auto& alias : kAliases)
        if (alias.name == l) return std::string(alias.code);
    return std::nullopt;
}

uint32_t combination_id(const DesktopGlobalShortcutBinding& b) {
    // FNV-1a over the normalized form: stable across runs.
    uint32_t h = 2166136261u;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 16777619u;
    };
    for (char c : b.code) mix(static_cast<unsigned char>(c));
    mix(static_cast<unsigned char>((b.shift ? 1 : 0) | (b.control ? 2 : 0) | (b.alt ? 4 : 0) | (b.super_key ? 8 : 0)));
    return h;
}

// The combination without its id; its description is the accelerator text.
platform::hotkey::Combination combination_of(const DesktopGlobalShortcutBinding& binding) {
    platform::hotkey::Combination combination;
    combination.modifiers.shift = binding.shift;
    combination.modifiers.control = binding.control;
    combination.modifiers.alt = binding.alt;
    combination.modifiers.super = binding.super_key;
    combination.code = binding.code;
    return combination;
}

}  // namespace

std::optional<ResolvedShortcut> parse_accelerator(std::string_view text) {
    DesktopGlobalShortcutBinding binding;
    std::optional<std::string> code;
    size_t start = 0;
    while (start <= text.size()) {
        size_t plus = text.find('+', start);
        std::string_view token = platform::utf8::trim_white_space(
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        // "control++" names the Equal/plus key as its last token.
        if (token.empty() && plus != std::string_view::npos && plus + 1 == text.size()) {
            token = "plus";
            plus = std::string_view::npos;
        }
        if (token.empty()) return std::nullopt;
        std::string l = ascii::to_lower(token);
        if (l == "shift") {
            binding.shift = true;
        } else if (l == "control" || l == "ctrl") {
            binding.control = true;
        } else if (l == "alt" || l == "option") {
            binding.alt = true;
        } else if (l == "super" || l == "meta" || l == "cmd" || l == "command" || l == "logo") {
            binding.super_key = true;
        } else {
            if (code) return std::nullopt;  // two keys
            code = key_code(token);
            if (!code) return std::nullopt;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!code) return std::nullopt;
    binding.code = *code;
    ResolvedShortcut resolved;
    resolved.binding = binding;
    resolved.accelerator = platform::hotkey::describe(combination_of(binding));
    resolved.id = combination_id(binding);
    return resolved;
}

std::optional<ResolvedShortcut> resolve_shortcut_binding(const DesktopGlobalShortcutBinding& binding) {
    if (!binding.super_key && !binding.control && !binding.alt) return std::nullopt;
    DesktopGlobalShortcutBinding trimmed = binding;
    trimmed.code = platform::utf8::trim_white_space(binding.code);
    auto resolved = parse_accelerator(platform::hotkey::describe(combination_of(trimmed)));
    if (!resolved) return std::nullopt;
    static constexpr std::array<std::string_view, 6> kRefused = {"Enter", "Space", "ArrowDown",
                                                                 "ArrowLeft", "ArrowRight", "ArrowUp"};
    if (std::find(kRefused.begin(), kRefused.end(), resolved->binding.code) != kRefused.end()) return std::nullopt;
    return resolved;
}

platform::hotkey::Combination hotkey_combination(const ResolvedShortcut& shortcut) {
    platform::hotkey::Combination combination = combination_of(shortcut.binding);
    combination.id = shortcut.id;
    return combination;
}

}  // namespace lumovane
