#include "src/commands/command_table.h"

#include <utility>

namespace lumovane {

namespace json = platform::json;
using platform::Result;

CommandArguments::CommandArguments(std::string_view command, std::string_view args_json)
    : command_(command), source_(args_json), parsed_(json::parse(source_)) {}

std::string CommandArguments::error(std::string_view key, std::string_view reason) const {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command_;
    text += "`: ";
    text += reason;
    return text;
}

std::string CommandArguments::too_many_elements(std::size_t count) {
    return "invalid length " + std::to_string(count) + ", expected fewer elements in array";
}

Result<const json::Value*> CommandArguments::member(std::string_view key) const {
    // The channel always hands over JSON text; text that does not parse
    // cannot hold the key, and the page learns why.
    if (!parsed_) return platform::make_error(error(key, parsed_.error()));
    // Arguments that are not an object hold no keys.
    if (const json::Value* found = parsed_->find(key)) return found;
    return platform::make_error(error(key, "command " + command_ + " missing required key " + std::string(key)));
}

Result<std::string> CommandArguments::string(std::string_view key) const {
    return value(key, json::StringCodec{});
}

Result<std::optional<std::string>> CommandArguments::optional_string(std::string_view key) const {
    if (parsed_ && !parsed_->find(key)) return std::optional<std::string>{};
    return value(key, json::optional(json::StringCodec{}));
}

Result<bool> CommandArguments::boolean(std::string_view key) const { return value(key, json::BoolCodec{}); }

Result<double> CommandArguments::number(std::string_view key) const { return value(key, json::DoubleCodec{}); }

const json::Record<DesktopNotificationPayload>& desktop_notification_payload_record() {
    static const auto record = json::Record<DesktopNotificationPayload>("DesktopNotificationPayload")
                                   .field("title", &DesktopNotificationPayload::title)
                                   .field("body", &DesktopNotificationPayload::body)
                                   .field("sound", &DesktopNotificationPayload::sound)
                                   .field("action", &DesktopNotificationPayload::action);
    return record;
}

namespace {

Result<Arguments> no_arguments(const CommandArguments&) { return Arguments{NoArguments{}}; }

Result<Arguments> tray_fit(const CommandArguments& args) {
    return Arguments{TrayFitArguments{TRY(args.number("height"))}};
}

Result<Arguments> save_export(const CommandArguments& args) {
    auto filename = TRY(args.string("filename"));
    auto data = TRY(args.string("data"));
    return Arguments{SaveExportArguments{std::move(filename), std::move(data)}};
}

Result<Arguments> notification_show(const CommandArguments& args) {
    return Arguments{NotificationShowArguments{TRY(args.value("payload", desktop_notification_payload_record()))}};
}

Result<Arguments> save_remote(const CommandArguments& args) {
    auto base_url = TRY(args.string("baseUrl"));
    auto name = TRY(args.optional_string("name"));
    return Arguments{SaveRemoteArguments{std::move(base_url), std::move(name)}};
}

Result<Arguments> set_locale(const CommandArguments& args) {
    return Arguments{SetLocaleArguments{TRY(args.string("locale"))}};
}

Result<Arguments> set_tray_visible(const CommandArguments& args) {
    return Arguments{SetTrayVisibleArguments{TRY(args.boolean("showTrayIcon"))}};
}

Result<Arguments> set_app_icon(const CommandArguments& args) {
    return Arguments{SetAppIconArguments{TRY(args.string("tier"))}};
}

Result<Arguments> zen_mode(const CommandArguments& args) {
    bool available = TRY(args.boolean("available"));
    bool active = TRY(args.boolean("active"));
    return Arguments{ZenModeArguments{available, active}};
}

Result<Arguments> shortcut_replace(const CommandArguments& args) {
    return Arguments{
        ShortcutReplaceArguments{TRY(args.value("binding", desktop_global_shortcut_binding_record()))}};
}

Result<Arguments> auto_check(const CommandArguments& args) {
    return Arguments{AutoCheckArguments{TRY(args.boolean("autoCheckEnabled"))}};
}

Result<Arguments> release_notes(const CommandArguments& args) {
    return Arguments{ReleaseNotesArguments{TRY(args.string("url"))}};
}

using K = CommandKind;

// The names as the application manifest lists them.
constexpr std::array<CommandRow, kCommandCount> kRows{{
    {"desktop_tray_fit", K::Sync, tray_fit},
    {"desktop_tray_refresh", K::Task, no_arguments},
    {"desktop_save_export", K::Task, save_export},
    {"desktop_notification_show", K::Sync, notification_show},
    {"desktop_notification_permission_state", K::Sync, no_arguments},
    {"desktop_notification_request_permission", K::Sync, no_arguments},
    {"desktop_runtime_profile", K::Sync, no_arguments},
    {"desktop_runtime_use_local", K::Sync, no_arguments},
    {"desktop_runtime_save_remote", K::Sync, save_remote},
    {"desktop_runtime_retry_remote", K::Sync, no_arguments},
    {"desktop_runtime_use_local_now", K::Sync, no_arguments},
    {"desktop_runtime_open_local_settings_modal", K::Sync, no_arguments},
    {"desktop_shell_preferences", K::Sync, no_arguments},
    {"desktop_shell_set_locale", K::Sync, set_locale},
    {"desktop_shell_set_tray_visible", K::Sync, set_tray_visible},
    {"desktop_shell_set_app_icon", K::Sync, set_app_icon},
    {"desktop_shell_set_zen_mode", K::Sync, zen_mode},
    {"desktop_workspace_actionable", K::Sync, no_arguments},
    {"desktop_archive_and_reset_data", K::Sync, no_arguments},
    {"desktop_global_shortcut_preferences", K::Sync, no_arguments},
    {"desktop_global_shortcut_replace", K::Sync, shortcut_replace},
    {"desktop_global_shortcut_clear", K::Sync, no_arguments},
    {"desktop_update_status", K::Sync, no_arguments},
    {"desktop_update_check_now", K::Task, no_arguments},
    {"desktop_update_set_auto_check_enabled", K::Sync, auto_check},
    {"desktop_update_open_release_notes", K::Sync, release_notes},
    {"desktop_update_install_ready", K::Task, no_arguments},
    {"desktop_update_open_window", K::Sync, no_arguments},
    {"desktop_update_window_status", K::Sync, no_arguments},
    {"desktop_update_window_check_now", K::Sync, no_arguments},
    {"desktop_update_window_cancel", K::Sync, no_arguments},
    {"desktop_update_window_install_ready", K::Task, no_arguments},
}};

}  // namespace

const std::array<CommandRow, kCommandCount>& command_rows() { return kRows; }

const CommandRow* find_command(std::string_view name) {
    for (const auto& row : kRows)
        if (row.name == name) return &row;
    return nullptr;
}

Result<Arguments> read_arguments(const CommandRow& row, std::string_view args_json) {
    return row.read(CommandArguments(row.name, args_json));
}

}  // namespace lumovane
