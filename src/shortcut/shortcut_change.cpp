#include "src/shortcut/shortcut_change.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

#include "src/shortcut/shortcut_setting.h"

namespace lumovane {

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
