#include "src/shortcut/shortcut_state.h"

#include "src/shortcut/accelerator.h"

namespace lumovane {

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

}  // namespace lumovane
