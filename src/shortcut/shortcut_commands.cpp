#include "src/shortcut/shortcut_commands.h"

#include "src/shortcut/global_shortcut.h"
#include "src/access/caller_guards.h"

namespace lumovane {

namespace json = platform::json;
using platform::Result;
using platform::shell::AppHandle;
using platform::shell::CommandCaller;

namespace {

Result<json::Value> answer(Result<GlobalShortcutStatus> status) {
    if (!status) return std::move(status).take_error();
    return global_shortcut_status_json(*status);
}

}  // namespace

Result<json::Value> global_shortcut_preferences_command(const AppHandle& app, const CommandCaller& caller) {
    TRY_STATUS(require_main_window(caller));
    return global_shortcut_status_json(global_shortcut_status(app.state<DesktopGlobalShortcutState>()));
}

Result<json::Value> global_shortcut_replace_command(const AppHandle& app, const CommandCaller& caller,
                                                    const DesktopGlobalShortcutBinding& binding) {
    TRY_STATUS(require_main_window(caller));
    return answer(replace_global_shortcut(app.state<DesktopGlobalShortcutState>(), global_shortcut_operations(app),
                                          binding));
}

Result<json::Value> global_shortcut_clear_command(const AppHandle& app, const CommandCaller& caller) {
    TRY_STATUS(require_main_window(caller));
    return answer(clear_global_shortcut(app.state<DesktopGlobalShortcutState>(), global_shortcut_operations(app)));
}

}  // namespace lumovane
