#include "src/shortcut/shortcut_commands.h"

#include "src/shortcut/global_shortcut.h"

namespace lumovane {

namespace json = platform::json;
using platform::Result;
using platform::shell::AppHandle;

namespace {

Result<json::Value> answer(Result<GlobalShortcutStatus> status) {
    if (!status) return std::move(status).take_error();
    return global_shortcut_status_json(*status);
}

}  // namespace

Result<json::Value> global_shortcut_preferences_command(const AppHandle& app) {
    return global_shortcut_status_json(global_shortcut_status(app.state<DesktopGlobalShortcutState>()));
}

Result<json::Value> global_shortcut_replace_command(const AppHandle& app, const DesktopGlobalShortcutBinding& binding) {
    return answer(replace_global_shortcut(app.state<DesktopGlobalShortcutState>(), global_shortcut_operations(app),
                                          binding));
}

Result<json::Value> global_shortcut_clear_command(const AppHandle& app) {
    return answer(clear_global_shortcut(app.state<DesktopGlobalShortcutState>(), global_shortcut_operations(app)));
}

}  // namespace lumovane
