#include "src/shortcut/global_shortcut.h"

#include <algorithm>
#include <array>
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
            // Appended, not "F" + std::to_string(n): GCC 12 warns falsely (-Wrestrict) on that at -O3.
            std::string key = "F";
            key += std::to_string(n);
            return key;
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
    if (binding.shift) resolved.accelerator += "shift+";
    if (binding.control) resolved.accelerator += "control+";
    if (binding.alt) resolved.accelerator += "alt+";
    if (binding.super_key) resolved.accelerator += "super+";
    resolved.accelerator += binding.code;
    resolved.id = combination_id(binding);
    return resolved;
}

std::optional<ResolvedShortcut> resolve_shortcut_binding(const DesktopGlobalShortcutBinding& binding) {
    if (!binding.super_key && !binding.control && !binding.alt) return std::nullopt;
    std::string text;
    if (binding.shift) text += "shift+";
    if (binding.control) text += "control+";
    if (binding.alt) text += "alt+";
    if (binding.super_key) text += "super+";
    text += platform::utf8::trim_white_space(binding.code);
    auto resolved = parse_accelerator(text);
    if (!resolved) return std::nullopt;
    static constexpr std::array<std::string_view, 6> kRefused = {"Enter", "Space", "ArrowDown",
                                                                 "ArrowLeft", "ArrowRight", "ArrowUp"};
    if (std::find(kRefused.begin(), kRefused.end(), resolved->binding.code) != kRefused.end()) return std::nullopt;
    return resolved;
}

bool queue_global_shortcut_toggle(DesktopGlobalShortcutState& state, uint32_t id, bool pressed,
                                  platform::async::UniqueFunction toggle) {
    if (!pressed) return false;
    std::optional<uint32_t> held;
    {
        auto status = state.status.lock();
        if (status->binding)
            if (auto resolved = resolve_shortcut_binding(*status->binding)) held = resolved->id;
    }
    if (held != id) return false;
    return state.toggles.post(std::move(toggle));
}

bool global_shortcut_registered(const platform::shell::AppHandle& app) {
    auto& state = app.state<DesktopGlobalShortcutState>();
    return state.status.lock()->binding.has_value();
}

GlobalShortcutStatus global_shortcut_status(DesktopGlobalShortcutState& state) { return state.status.copy(); }

platform::json::Value global_shortcut_status_json(const GlobalShortcutStatus& status) {
    using platform::json::Value;
    Value binding;
    if (status.binding)
        binding = Value::object({{"code", Value(status.binding->code)},
                                 {"superKey", Value(status.binding->super_key)},
                                 {"control", Value(status.binding->control)},
                                 {"alt", Value(status.binding->alt)},
                                 {"shift", Value(status.binding->shift)}});
    return Value::object({{"binding", std::move(binding)},
                          {"registered", Value(status.binding.has_value())},
                          {"startupError", status.startup_error ? Value(*status.startup_error) : Value()}});
}

platform::Status save_global_shortcut_setting(const std::filesystem::path& dir,
                                              const std::optional<DesktopGlobalShortcutBinding>& binding) {
    TRY(update_desktop_runtime_config(dir, [&binding](DesktopRuntimeConfig& config) { config.global_shortcut = binding; }));
    return {};
}

platform::Status save_global_shortcut_setting(const std::optional<DesktopGlobalShortcutBinding>& binding) {
    auto dir = TRY(desktop_runtime_data_dir());
    return save_global_shortcut_setting(dir, binding);
}

std::string_view shortcut_error_code(ShortcutError error) {
    // In the order of ShortcutError.
    static constexpr std::array<std::string_view, 4> kCodes = {
        "invalid_shortcut", "shortcut_conflict", "shortcut_persistence_failed", "shortcut_unregister_failed"};
    return kCodes[static_cast<std::size_t>(error)];
}

platform::Error shortcut_error(ShortcutError error) {
    return platform::make_error(error, std::string(shortcut_error_code(error)));
}

platform::Result<GlobalShortcutStatus> replace_global_shortcut(DesktopGlobalShortcutState& state,
                                                               const GlobalShortcutOperations& operations,
                                                               const DesktopGlobalShortcutBinding& binding) {
    auto wanted = resolve_shortcut_binding(binding);
    if (!wanted) return shortcut_error(ShortcutError::InvalidShortcut);
    std::lock_guard<std::mutex> operation(state.operation_lock);
    const std::optional<DesktopGlobalShortcutBinding> held = state.status.lock()->binding;
    if (held && *held == wanted->binding) return global_shortcut_status(state);

    if (!operations.register_shortcut(*wanted)) return shortcut_error(ShortcutError::Conflict);
    if (!operations.save_setting(wanted->binding)) {
        (void)operations.unregister_shortcut(*wanted);
        return shortcut_error(ShortcutError::PersistenceFailed);
    }
    if (held) {
        // Held bindings are normalized, so this is the shortcut registered for it.
        auto previous = resolve_shortcut_binding(*held);
        if (!previous || !operations.unregister_shortcut(*previous)) {
            (void)operations.unregister_shortcut(*wanted);
            (void)operations.save_setting(held);
            return shortcut_error(ShortcutError::UnregisterFailed);
        }
    }
    GlobalShortcutStatus now{wanted->binding, std::nullopt};
    state.status.replace(now);
    return now;
}

platform::Result<GlobalShortcutStatus> clear_global_shortcut(DesktopGlobalShortcutState& state,
                                                             const GlobalShortcutOperations& operations) {
    std::lock_guard<std::mutex> operation(state.operation_lock);
    const std::optional<DesktopGlobalShortcutBinding> held = state.status.lock()->binding;
    if (!held) {
        auto status = state.status.lock();
        status->startup_error.reset();
        return GlobalShortcutStatus{std::nullopt, std::nullopt};
    }
    auto shortcut = resolve_shortcut_binding(*held);
    if (!shortcut) return shortcut_error(ShortcutError::InvalidShortcut);
    if (!operations.unregister_shortcut(*shortcut)) return shortcut_error(ShortcutError::UnregisterFailed);
    if (!operations.save_setting(std::nullopt)) {
        (void)operations.register_shortcut(*shortcut);
        (void)operations.save_setting(held);
        return shortcut_error(ShortcutError::PersistenceFailed);
    }
    state.status.replace(GlobalShortcutStatus{});
    return GlobalShortcutStatus{};
}

platform::Result<platform::shell::ServiceInit> GlobalShortcutService::init(const platform::shell::AppHandle&) {
    return platform::shell::ServiceInit::proceed();
}

platform::Status GlobalShortcutService::register_shortcut(const ResolvedShortcut& shortcut) {
    platform::hotkey::Combination combination;
    combination.id = shortcut.id;
    combination.modifiers.shift = shortcut.binding.shift;
    combination.modifiers.control = shortcut.binding.control;
    combination.modifiers.alt = shortcut.binding.alt;
    combination.modifiers.super = shortcut.binding.super_key;
    combination.code = shortcut.binding.code;
    return hotkeys_.register_combination(combination);
}

platform::Status GlobalShortcutService::unregister_shortcut(const ResolvedShortcut& shortcut) {
    return hotkeys_.unregister_combination(shortcut.id);
}

void GlobalShortcutService::set_handler(Handler handler) {
    if (!handler) {
        hotkeys_.set_handler(nullptr);
        return;
    }
    hotkeys_.set_handler([handler = std::move(handler)](uint32_t id, platform::hotkey::KeyState state) {
        handler(id, state == platform::hotkey::KeyState::pressed);
    });
}

std::unique_ptr<GlobalShortcutService> build_global_shortcut_plugin() {
    return std::make_unique<GlobalShortcutService>();
}

GlobalShortcutOperations global_shortcut_operations(GlobalShortcutService* service,
                                                    std::optional<std::filesystem::path> dir) {
    const auto missing = [] { return platform::make_error("global shortcut service is not available"); };
    GlobalShortcutOperations operations;
    operations.register_shortcut = [service, missing](const ResolvedShortcut& shortcut) -> platform::Status {
        if (!service) return missing();
        return service->register_shortcut(shortcut);
    };
    operations.unregister_shortcut = [service, missing](const ResolvedShortcut& shortcut) -> platform::Status {
        if (!service) return missing();
        return service->unregister_shortcut(shortcut);
    };
    operations.save_setting = [dir = std::move(dir)](const std::optional<DesktopGlobalShortcutBinding>& binding) {
        return dir ? save_global_shortcut_setting(*dir, binding) : save_global_shortcut_setting(binding);
    };
    return operations;
}

GlobalShortcutOperations global_shortcut_operations(const platform::shell::AppHandle& app) {
    return global_shortcut_operations(app.service<GlobalShortcutService>());
}

}  // namespace lumovane
