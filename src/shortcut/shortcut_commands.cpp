#include "src/shortcut/shortcut_commands.h"

#include "src/shortcut/shortcut_change.h"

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
