#include "src/shortcut/shortcut_service.h"

namespace lumovane {

platform::Result<platform::shell::ServiceInit> GlobalShortcutService::init(const platform::shell::AppHandle&) {
    return platform::shell::ServiceInit::proceed();
}

platform::Status GlobalShortcutService::register_shortcut(const ResolvedShortcut& shortcut) {
    return hotkeys_.register_combination(hotkey_combination(shortcut));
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

}  // namespace lumovane
