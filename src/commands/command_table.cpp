#include "src/commands/command_table.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "context/shell_constants.h"
#include "src/access/caller_guards.h"
#include "src/commands/export_file.h"
#include "src/commands/notifications.h"
#include "src/commands/runtime_commands.h"
#include "src/commands/shell_commands.h"
#include "src/shortcut/shortcut_commands.h"
#include "src/state/app_handle.h"
#include "src/state/app_state.h"
#include "src/tray/tray_commands.h"
#include "src/updater/update_commands.h"
#include "src/updater/update_install_commands.h"
#include "src/updater/update_page.h"
#include "src/updater/update_window.h"

namespace lumovane {

namespace json = platform::json;
using platform::Result;
using platform::shell::AppHandle;
using platform::shell::CommandCaller;

platform::Status check_caller(CallerRule rule, const AppHandle& app, const CommandCaller& caller) {
    switch (rule) {
    case CallerRule::Any: return {};
    case CallerRule::MainWindow: return require_main_window(caller);
    case CallerRule::MainWindowForExport: return require_main_window_for_export(caller);
    case CallerRule::LocalRuntimeWindow:
        return require_local_runtime_window(caller, local_runtime_port(app_state(app)));
    case CallerRule::LocalRuntimeForUpdates: return require_local_runtime_for_updates(app, caller);
    case CallerRule::UpdateWindow: return require_update_window_origin(caller);
    case CallerRule::RecoveryPage: return require_recovery_page_origin(caller);
    case CallerRule::CredentialRecovery:
        return require_credential_recovery_caller(caller, local_runtime_port(app_state(app)));
    case CallerRule::TrayPanel: return require_tray_panel(app, caller);
    case CallerRule::ShownTrayPanel: return require_shown_tray_panel(app, caller);
    }
    return platform::make_error("unknown caller rule");
}

namespace {

using K = CommandKind;
using R = CallerRule;

// ---- tray panel ----

Result<TrayFitArguments> read_tray_fit(const CommandArguments& args) {
    return TrayFitArguments{TRY(args.number("height"))};
}

constexpr CommandRow kTrayRows[] = {
    {"desktop_tray_fit", K::Sync, read_tray_fit, R::TrayPanel,
     [](const Call& c, const TrayFitArguments& a) { return tray_fit_command(c.app, c.caller, a.height); }},
    // Checked on the main thread, so the task never comes back to it.
    {"desktop_tray_refresh", K::Task, R::ShownTrayPanel,
     [](const Call& c) { return Answer(build_tray_refresh_payload(c.app)); }},
};

// ---- shell preferences ----

Result<SetLocaleArguments> read_set_locale(const CommandArguments& args) {
    return SetLocaleArguments{TRY(args.string("locale"))};
}

Result<SetTrayVisibleArguments> read_set_tray_visible(const CommandArguments& args) {
    return SetTrayVisibleArguments{TRY(args.boolean("showTrayIcon"))};
}

Result<SetAppIconArguments> read_set_app_icon(const CommandArguments& args) {
    return SetAppIconArguments{TRY(args.string("tier"))};
}

Result<ZenModeArguments> read_zen_mode(const CommandArguments& args) {
    bool available = TRY(args.boolean("available"));
    bool active = TRY(args.boolean("active"));
    return ZenModeArguments{available, active};
}

constexpr CommandRow kShellPreferenceRows[] = {
    {"desktop_shell_preferences", K::Sync, R::Any, [](const Call&) { return shell_preferences_command(); }},
    {"desktop_shell_set_locale", K::Sync, read_set_locale, R::Any,
     [](const Call& c, const SetLocaleArguments& a) { return shell_set_locale_command(c.app, c.caller, a.locale); }},
    {"desktop_shell_set_tray_visible", K::Sync, read_set_tray_visible, R::Any,
     [](const Call& c, const SetTrayVisibleArguments& a) {
         return shell_set_tray_visible_command(c.app, c.caller, a.show_tray_icon);
     }},
    {"desktop_shell_set_app_icon", K::Sync, read_set_app_icon, R::Any,
     [](const Call& c, const SetAppIconArguments& a) { return shell_set_app_icon_command(c.app, c.caller, a.tier); }},
    // Zen mode has no state in the shell: the page's own choice comes back.
    {"desktop_shell_set_zen_mode", K::Sync, read_zen_mode, R::Any,
     [](const Call&, const ZenModeArguments& a) { return Answer(a.active); }},
};

// ---- runtime profile and recovery ----

Result<SaveRemoteArguments> read_save_remote(const CommandArguments& args) {
    auto base_url = TRY(args.string("baseUrl"));
    auto name = TRY(args.optional_string("name"));
    return SaveRemoteArguments{std::move(base_url), std::move(name)};
}

// The last two start or stop the local runtime, which may take minutes.
constexpr CommandRow kRuntimeProfileRows[] = {
    {"desktop_runtime_profile", K::Sync, R::Any, [](const Call&) { return runtime_profile_command(); }},
    {"desktop_runtime_use_local", K::Sync, R::Any, [](const Call&) { return runtime_use_local_command(); }},
    {"desktop_runtime_save_remote", K::Sync, read_save_remote, R::Any,
     [](const Call&, const SaveRemoteArguments& a) { return runtime_save_remote_command(a.base_url, a.name); }},
    {"desktop_runtime_retry_remote", K::Sync, R::RecoveryPage,
     [](const Call& c) { return runtime_retry_remote_command(c.app); }},
    {"desktop_runtime_use_local_now", K::Task, R::RecoveryPage,
     [](const Call& c) { return runtime_use_local_now_command(c.app); }},
    {"desktop_runtime_open_local_settings_modal", K::Task, R::RecoveryPage,
     [](const Call& c) { return runtime_open_local_settings_modal_command(c.app); }},
};

// ---- start-up trace ----

constexpr CommandRow kStartupTraceRows[] = {
    {"desktop_workspace_actionable", K::Sync, R::LocalRuntimeWindow,
     [](const Call&) { return workspace_actionable_command(); }},
};

// ---- local data reset ----
// The reset stops the local runtime, which may take minutes.

constexpr CommandRow kDataResetRows[] = {
    {"desktop_archive_and_reset_data", K::Task, R::CredentialRecovery,
     [](const Call& c) { return archive_and_reset_data_command(c.app); }},
};

// ---- global shortcut ----

Result<ShortcutReplaceArguments> read_shortcut_replace(const CommandArguments& args) {
    return ShortcutReplaceArguments{TRY(args.value("binding", desktop_global_shortcut_binding_record()))};
}

constexpr CommandRow kShortcutRows[] = {
    {"desktop_global_shortcut_preferences", K::Sync, R::MainWindow,
     [](const Call& c) { return global_shortcut_preferences_command(c.app); }},
    {"desktop_global_shortcut_replace", K::Sync, read_shortcut_replace, R::MainWindow,
     [](const Call& c, const ShortcutReplaceArguments& a) {
         return global_shortcut_replace_command(c.app, a.binding);
     }},
    {"desktop_global_shortcut_clear", K::Sync, R::MainWindow,
     [](const Call& c) { return global_shortcut_clear_command(c.app); }},
};

// ---- notifications ----

Result<NotificationShowArguments> read_notification_show(const CommandArguments& args) {
    return NotificationShowArguments{TRY(args.value("payload", desktop_notification_payload_record()))};
}

constexpr CommandRow kNotificationRows[] = {
    {"desktop_notification_show", K::Sync, read_notification_show, R::Any,
     [](const Call& c, const NotificationShowArguments& a) {
         return notification_show_command(c.app, c.caller, a.payload);
     }},
    {"desktop_notification_permission_state", K::Sync, R::Any,
     [](const Call&) { return Answer(notification_permission_default()); }},
    {"desktop_notification_request_permission", K::Sync, R::Any,
     [](const Call&) { return Answer(notification_permission_default()); }},
};

// ---- export to a file ----

Result<SaveExportArguments> read_save_export(const CommandArguments& args) {
    auto filename = TRY(args.string("filename"));
    auto data = TRY(args.string("data"));
    return SaveExportArguments{std::move(filename), std::move(data)};
}

constexpr CommandRow kExportRows[] = {
    {"desktop_save_export", K::Task, read_save_export, R::MainWindowForExport,
     [](const Call& c, const SaveExportArguments& a) {
         return save_export_command(c.app, c.caller, a.filename, a.data);
     }},
};

// ---- software updates ----

Result<AutoCheckArguments> read_auto_check(const CommandArguments& args) {
    return AutoCheckArguments{TRY(args.boolean("autoCheckEnabled"))};
}

Result<ReleaseNotesArguments> read_release_notes(const CommandArguments& args) {
    return ReleaseNotesArguments{TRY(args.string("url"))};
}

constexpr CommandRow kUpdateRows[] = {
    {"desktop_update_status", K::Sync, R::Any, [](const Call& c) { return update_status_command(c.app, c.caller); }},
    {"desktop_update_check_now", K::Task, R::LocalRuntimeForUpdates,
     [](const Call& c) { return update_check_now_command(c.app); }},
    {"desktop_update_set_auto_check_enabled", K::Sync, read_auto_check, R::LocalRuntimeForUpdates,
     [](const Call& c, const AutoCheckArguments& a) {
         return update_set_auto_check_enabled_command(c.app, a.auto_check_enabled);
     }},
    {"desktop_update_open_release_notes", K::Sync, read_release_notes, R::Any,
     [](const Call&, const ReleaseNotesArguments& a) { return update_open_release_notes_command(a.url); }},
    {"desktop_update_install_ready", K::Task, R::LocalRuntimeForUpdates,
     [](const Call& c) { return update_install_ready_command(c.app); }},
    {"desktop_update_open_window", K::Sync, R::LocalRuntimeForUpdates,
     [](const Call& c) { return update_open_window_command(c.app); }},
    {"desktop_update_window_status", K::Sync, R::UpdateWindow,
     [](const Call& c) { return update_window_status_command(c.app); }},
    {"desktop_update_window_check_now", K::Sync, R::UpdateWindow,
     [](const Call& c) { return update_window_check_now_command(c.app); }},
    {"desktop_update_window_cancel", K::Sync, R::UpdateWindow,
     [](const Call& c) { return update_window_cancel_command(c.app); }},
    {"desktop_update_window_install_ready", K::Task, R::UpdateWindow,
     [](const Call& c) { return update_window_install_ready_command(c.app); }},
};

template <std::size_t... N>
constexpr std::array<CommandRow, (N + ...)> join(const CommandRow (&... blocks)[N]) {
    std::array<CommandRow, (N + ...)> rows{};
    std::size_t next = 0;
    ((std::copy(blocks, blocks + N, rows.begin() + static_cast<std::ptrdiff_t>(next)), next += N), ...);
    return rows;
}

constexpr auto kRows = join(kTrayRows, kShellPreferenceRows, kRuntimeProfileRows, kStartupTraceRows, kDataResetRows,
                            kShortcutRows, kNotificationRows, kExportRows, kUpdateRows);

struct HasBody {
    constexpr bool operator()(const PlainBody& plain) const { return plain.body != nullptr; }
    template <typename A>
    constexpr bool operator()(const TypedBody<A>& typed) const {
        return typed.read != nullptr && (typed.body != nullptr) != (typed.deferred != nullptr);
    }
};

constexpr bool every_row_has_a_body() {
    return std::all_of(kRows.begin(), kRows.end(),
                       [](const CommandRow& row) { return std::visit(HasBody{}, row.bodies); });
}

// Each row names a command of the application manifest, and no two rows the
// same: with as many rows as the manifest has commands, every command of the
// manifest then has exactly one row.
constexpr bool rows_are_the_manifests_commands() {
    if (kRows.size() != kApplicationCommands.size()) return false;
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (std::find(kApplicationCommands.begin(), kApplicationCommands.end(), kRows[i].name) ==
            kApplicationCommands.end())
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (kRows[j].name == kRows[i].name) return false;
    }
    return true;
}

static_assert(every_row_has_a_body(), "every command row needs an argument reader and exactly one body");
static_assert(rows_are_the_manifests_commands(),
              "the command rows must be exactly the application manifest's commands, one row each");

// The window-shell commands the shell's pages call; they have no row.
constexpr PageCommand kWindowShellPageCommands[] = {
    {kRestartRuntimeCommand, ShellPage::startup_error},  // the start of a ready runtime that stopped
    {"plugin:window|hide", ShellPage::tray_panel},       // the panel hides itself
    {"plugin:window|close", ShellPage::update_window},   // the page closes its window
};

constexpr std::size_t page_row_count() {
    return static_cast<std::size_t>(std::count_if(
        kRows.begin(), kRows.end(), [](const CommandRow& row) { return caller_page(row.caller).has_value(); }));
}

constexpr auto kPageCommands = [] {
    std::array<PageCommand, page_row_count() + std::size(kWindowShellPageCommands)> commands{};
    std::size_t next = 0;
    for (const CommandRow& row : kRows)
        if (auto page = caller_page(row.caller)) commands[next++] = {row.name, *page};
    for (const PageCommand& command : kWindowShellPageCommands) commands[next++] = command;
    return commands;
}();

// Any row's arguments, as the record of their shape.
struct ReadAsArguments {
    const CommandRow& row;
    const platform::shell::CommandRequest& request;
    Result<Arguments> operator()(const PlainBody&) const { return Arguments{NoArguments{}}; }
    template <typename A>
    Result<Arguments> operator()(const TypedBody<A>& typed) const {
        return Arguments{TRY(read_arguments(row, typed, request))};
    }
};

}  // namespace

const std::array<CommandRow, kCommandCount>& command_rows() { return kRows; }

std::span<const PageCommand> shell_page_commands() { return kPageCommands; }

const CommandRow* find_command(std::string_view name) {
    for (const auto& row : kRows)
        if (row.name == name) return &row;
    return nullptr;
}

Result<Arguments> read_arguments(const CommandRow& row, std::string_view args_json) {
    return read_arguments(row, platform::shell::CommandRequest{.args_json = std::string(args_json)});
}

Result<Arguments> read_arguments(const CommandRow& row, const platform::shell::CommandRequest& request) {
    return std::visit(ReadAsArguments{row, request}, row.bodies);
}

}  // namespace lumovane
