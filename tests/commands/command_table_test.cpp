#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "context/permission_manifests.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "src/access/caller_guards.h"
#include "src/commands/command_table.h"

namespace lumovane {
namespace {

using platform::Result;

TEST(CommandTable, NamesAreTheManifestsCommandsByteForByte) {
    const auto& manifest = application_commands();
    ASSERT_EQ(manifest.size(), kCommandCount);
    for (auto name : manifest) EXPECT_NE(find_command(name), nullptr) << name;
    for (const auto& row : command_rows())
        EXPECT_NE(std::find(manifest.begin(), manifest.end(), row.name), manifest.end()) << row.name;
    // No folding, trimming or prefix matching.
    for (auto near : {"Desktop_runtime_profile", "desktop_runtime_profile ", "desktop_runtime", "desktop_",
                      " desktop_runtime_profile", "desktop_runtime_profilex", ""})
        EXPECT_EQ(find_command(near), nullptr) << near;
}

// The checks the rows make of their caller before a body runs; the bodies
// with Any serve every caller the access policy admitted.
TEST(CommandTable, CallerRules) {
    using R = CallerRule;
    const std::pair<std::string_view, CallerRule> cases[] = {
        {"desktop_tray_fit", R::TrayPanel},
        {"desktop_tray_refresh", R::ShownTrayPanel},
        {"desktop_save_export", R::MainWindowForExport},
        {"desktop_notification_show", R::Any},
        {"desktop_notification_permission_state", R::Any},
        {"desktop_notification_request_permission", R::Any},
        {"desktop_runtime_profile", R::Any},
        {"desktop_runtime_use_local", R::Any},
        {"desktop_runtime_save_remote", R::Any},
        {"desktop_runtime_retry_remote", R::RecoveryPage},
        {"desktop_runtime_use_local_now", R::RecoveryPage},
        {"desktop_runtime_open_local_settings_modal", R::RecoveryPage},
        {"desktop_shell_preferences", R::Any},
        {"desktop_shell_set_locale", R::Any},
        {"desktop_shell_set_tray_visible", R::Any},
        {"desktop_shell_set_app_icon", R::Any},
        {"desktop_shell_set_zen_mode", R::Any},
        {"desktop_workspace_actionable", R::LocalRuntimeWindow},
        {"desktop_archive_and_reset_data", R::CredentialRecovery},
        {"desktop_global_shortcut_preferences", R::MainWindow},
        {"desktop_global_shortcut_replace", R::MainWindow},
        {"desktop_global_shortcut_clear", R::MainWindow},
        {"desktop_update_status", R::Any},
        {"desktop_update_check_now", R::LocalRuntimeForUpdates},
        {"desktop_update_set_auto_check_enabled", R::LocalRuntimeForUpdates},
        {"desktop_update_open_release_notes", R::Any},
        {"desktop_update_install_ready", R::LocalRuntimeForUpdates},
        {"desktop_update_open_window", R::LocalRuntimeForUpdates},
        {"desktop_update_window_status", R::UpdateWindow},
        {"desktop_update_window_check_now", R::UpdateWindow},
        {"desktop_update_window_cancel", R::UpdateWindow},
        {"desktop_update_window_install_ready", R::UpdateWindow},
    };
    ASSERT_EQ(std::size(cases), kCommandCount);
    for (const auto& [command, rule] : cases) {
        const CommandRow* row = find_command(command);
        ASSERT_NE(row, nullptr) << command;
        EXPECT_EQ(row->caller, rule) << command;
    }
}

// The rules that need nothing of the application: each refusal is the one
// sentence of its rule, given before anything is asked of the application.
TEST(CommandTable, CallerRulesRefuseOtherCallers) {
    const platform::shell::AppHandle no_app{nullptr};
    const std::string main_only = "Desktop shell settings are only available from the main Lumovane window.";
    const std::string update_only = "Software Update actions are only available from the update window.";
    const std::string recovery_only = std::string(kRecoveryPageOriginError);
    const std::string export_only = "Export is only available from the main Lumovane window.";
    struct {
        const char* command;
        const char* label;
        const char* url;
        std::string expected;  // empty: passes
    } cases[] = {
        // Only the main window may change the shortcut.
        {"desktop_global_shortcut_preferences", "tray-panel", "http://127.0.0.1:4010/", main_only},
        {"desktop_global_shortcut_replace", "desktop-updater", "http://127.0.0.1:4010/", main_only},
        {"desktop_global_shortcut_clear", "Main", "http://127.0.0.1:4010/", main_only},
        {"desktop_global_shortcut_clear", "", "http://127.0.0.1:4010/", main_only},
        {"desktop_global_shortcut_replace", "main", "http://127.0.0.1:4010/", ""},
        {"desktop_update_window_status", "main", "lumovane-update://localhost/software-update", update_only},
        {"desktop_update_window_cancel", "desktop-updater", "lumovane-update://localhost/other", update_only},
        {"desktop_update_window_check_now", "desktop-updater", "http://127.0.0.1:4010/", update_only},
        {"desktop_update_window_install_ready", "desktop-updater", "lumovane-update://localhost/software-update", ""},
        {"desktop_runtime_retry_remote", "tray-panel", "lumovane-recovery://localhost/remote-runtime", recovery_only},
        {"desktop_runtime_use_local_now", "main", "http://127.0.0.1:4010/", recovery_only},
        {"desktop_runtime_open_local_settings_modal", "main", "lumovane-recovery://localhost/remote-runtime", ""},
        // The export names itself in its refusal; it looks at no page.
        {"desktop_save_export", "tray-panel", "http://127.0.0.1:4010/", export_only},
        {"desktop_save_export", "Main", "http://127.0.0.1:4010/", export_only},
        {"desktop_save_export", "main", "https://broker.example.com/", ""},
    };
    for (const auto& c : cases) {
        const CommandRow* row = find_command(c.command);
        ASSERT_NE(row, nullptr) << c.command;
        const platform::shell::CommandCaller caller{c.label, c.url};
        auto checked = check_caller(row->caller, no_app, caller);
        EXPECT_EQ(checked.ok() ? "" : checked.error(), c.expected) << c.command << " from " << c.label << " on " << c.url;
    }
}

// A command of a shell page passes the access policy's grant to the page and
// then its row's caller rule. Together they admit the page's window on the
// page's address, at the default port, with neither query nor fragment.
TEST(CommandTable, PageCommandsPassBothGatesOnTheirPageOnly) {
    auto policy = AccessPolicy::create_builtin(shell_page_commands());
    ASSERT_TRUE(policy.ok()) << policy.error();
    using P = ShellPage;
    using platform::shell::CommandCaller;
    // The rules that need nothing of the application, by the page they name.
    auto guard = [](ShellPage page, const CommandCaller& caller) {
        switch (page) {
            case P::startup_error:
                return require_credential_recovery_caller(caller, std::nullopt);
            case P::recovery:
                return require_recovery_page_origin(caller);
            case P::tray_panel:
                return require_tray_panel_origin(caller.window_label, caller.page_url);
            case P::update_window:
                return require_update_window_origin(caller);
        }
        return platform::Status(platform::make_error("no page"));
    };
    struct {
        ShellPage page;
        const char* window;
        const char* url;
        bool admitted;
    } cases[] = {
        {P::startup_error, "main", "lumovane-startup-error://localhost/startup-error", true},
        {P::startup_error, "main", "http://lumovane-startup-error.localhost/startup-error", false},
        {P::startup_error, "main", "lumovane-startup-error://localhost/", false},
        {P::startup_error, "tray-panel", "lumovane-startup-error://localhost/startup-error", false},
        {P::recovery, "main", "lumovane-recovery://localhost/remote-runtime", true},
        {P::recovery, "main", "http://lumovane-recovery.localhost/remote-runtime", true},
        {P::recovery, "main", "http://lumovane-recovery.localhost:8080/remote-runtime", false},
        {P::recovery, "main", "lumovane-recovery://localhost/remote-runtime?retry=1", false},
        {P::recovery, "main", "lumovane-recovery://localhost/other", false},
        {P::recovery, "desktop-updater", "lumovane-recovery://localhost/remote-runtime", false},
        {P::tray_panel, "tray-panel", "lumovane-tray://localhost/", true},
        {P::tray_panel, "tray-panel", "http://lumovane-tray.localhost/", true},
        {P::tray_panel, "tray-panel", "http://lumovane-tray.localhost/other/path?q=1#f", false},
        {P::tray_panel, "tray-panel", "http://lumovane-tray.localhost:8080/", false},
        {P::tray_panel, "main", "lumovane-tray://localhost/", false},
        {P::update_window, "desktop-updater", "lumovane-update://localhost/software-update", true},
        {P::update_window, "desktop-updater", "http://lumovane-update.localhost/software-update", true},
        {P::update_window, "desktop-updater", "http://lumovane-update.localhost:8080/software-update", false},
        {P::update_window, "desktop-updater", "lumovane-update://localhost/software-update?lang=de", false},
        {P::update_window, "desktop-updater", "lumovane-update://localhost/app-icon.png", false},
        {P::update_window, "main", "lumovane-update://localhost/software-update", false},
    };
    for (const auto& c : cases) {
        int rows = 0;
        for (const CommandRow& row : command_rows()) {
            if (caller_page(row.caller) != c.page) continue;
            ++rows;
            const bool admitted = !(*policy)->check(row.name, c.window, c.url).has_value() &&
                                  guard(c.page, CommandCaller{c.window, c.url}).ok();
            EXPECT_EQ(admitted, c.admitted) << row.name << " from " << c.window << " on " << c.url;
        }
        EXPECT_GT(rows, 0) << c.url;
    }
}

TEST(CommandTable, EightCommandsRunAsTasks) {
    std::vector<std::string_view> tasks;
    for (const auto& row : command_rows())
        if (row.kind == CommandKind::Task) tasks.push_back(row.name);
    std::sort(tasks.begin(), tasks.end());
    EXPECT_EQ(tasks,
              (std::vector<std::string_view>{
                  "desktop_archive_and_reset_data", "desktop_runtime_open_local_settings_modal",
                  "desktop_runtime_use_local_now", "desktop_save_export", "desktop_tray_refresh",
                  "desktop_update_check_now", "desktop_update_install_ready", "desktop_update_window_install_ready"}));
}

// The dispatcher reads the tree the bridge parsed from the page's text, in
// the page's key order; what it reads must be what the text gives once
// written with sorted keys, as every handler receives it.
Result<Arguments> read_both_ways(const CommandRow& row, std::string_view args) {
    auto read = read_arguments(row, args);
    auto tree = platform::json::parse(args);
    if (!tree) return read;
    const platform::shell::CommandRequest request{.command = std::string(row.name),
                                                  .args_json = platform::json::write_compact_sorted(*tree),
                                                  .args = std::make_shared<const platform::json::Value>(*tree)};
    auto from_tree = read_arguments(row, request);
    auto from_sorted = read_arguments(row, request.args_json);
    EXPECT_EQ(from_tree.ok() ? "" : from_tree.error(), from_sorted.ok() ? "" : from_sorted.error()) << args;
    if (from_tree.ok() && from_sorted.ok()) {
        EXPECT_TRUE(*from_tree == *from_sorted) << args;
    }
    return from_tree;
}

std::string read_error(std::string_view command, std::string_view args) {
    const CommandRow* row = find_command(command);
    if (!row) return "no such command";
    auto read = read_both_ways(*row, args);
    return read ? "" : read.error();
}

TEST(CommandArguments, ErrorTextsNameTheFirstFailingArgument) {
    const std::string s = "invalid args `";
    struct {
        const char* command;
        const char* args;
        std::string expected;  // empty: read
    } cases[] = {
        {"desktop_tray_fit", "{}",
         s + "height` for command `desktop_tray_fit`: command desktop_tray_fit missing required key height"},
        {"desktop_tray_fit", R"({"height":"300"})",
         s + "height` for command `desktop_tray_fit`: invalid type: string \"300\", expected f64"},
        {"desktop_tray_fit", R"({"height":null})",
         s + "height` for command `desktop_tray_fit`: invalid type: null, expected f64"},
        {"desktop_tray_fit", R"({"height":300,"width":5})", ""},
        {"desktop_tray_fit", R"({"height":2.5})", ""},
        // Arguments that are not an object hold no keys.
        {"desktop_tray_fit", "[300]",
         s + "height` for command `desktop_tray_fit`: command desktop_tray_fit missing required key height"},
        {"desktop_save_export", "{}",
         s + "filename` for command `desktop_save_export`: command desktop_save_export missing required key filename"},
        {"desktop_save_export", R"({"filename":"a.json"})",
         s + "data` for command `desktop_save_export`: command desktop_save_export missing required key data"},
        // Table order, not the order of the keys in the object.
        {"desktop_save_export", R"({"data":5})",
         s + "filename` for command `desktop_save_export`: command desktop_save_export missing required key filename"},
        {"desktop_save_export", R"({"filename":"a","data":"{}"})", ""},
        {"desktop_runtime_save_remote", R"({"baseUrl":"https://r.example"})", ""},
        {"desktop_runtime_save_remote", R"({"baseUrl":"https://r.example","name":null})", ""},
        {"desktop_runtime_save_remote", R"({"baseUrl":"https://r.example","name":5})",
         s + "name` for command `desktop_runtime_save_remote`: invalid type: integer `5`, expected a string"},
        {"desktop_runtime_save_remote", R"({"name":"x"})",
         s + "baseUrl` for command `desktop_runtime_save_remote`: command desktop_runtime_save_remote missing "
             "required key baseUrl"},
        {"desktop_runtime_save_remote", R"({"baseurl":"https://r.example"})",
         s + "baseUrl` for command `desktop_runtime_save_remote`: command desktop_runtime_save_remote missing "
             "required key baseUrl"},
        {"desktop_shell_set_locale", R"({"locale":null})",
         s + "locale` for command `desktop_shell_set_locale`: invalid type: null, expected a string"},
        {"desktop_shell_set_tray_visible", R"({"showTrayIcon":"true"})",
         s + "showTrayIcon` for command `desktop_shell_set_tray_visible`: invalid type: string \"true\", expected a "
             "boolean"},
        {"desktop_shell_set_tray_visible", R"({"showTrayIcon":1})",
         s + "showTrayIcon` for command `desktop_shell_set_tray_visible`: invalid type: integer `1`, expected a "
             "boolean"},
        {"desktop_shell_set_app_icon", R"({"tier":["pro"]})",
         s + "tier` for command `desktop_shell_set_app_icon`: invalid type: sequence, expected a string"},
        {"desktop_shell_set_zen_mode", R"({"active":true})",
         s + "available` for command `desktop_shell_set_zen_mode`: command desktop_shell_set_zen_mode missing "
             "required key available"},
        {"desktop_shell_set_zen_mode", R"({"available":false})",
         s + "active` for command `desktop_shell_set_zen_mode`: command desktop_shell_set_zen_mode missing required "
             "key active"},
        {"desktop_update_set_auto_check_enabled", R"({"autoCheckEnabled":{}})",
         s + "autoCheckEnabled` for command `desktop_update_set_auto_check_enabled`: invalid type: map, expected a "
             "boolean"},
        {"desktop_update_open_release_notes", "{}",
         s + "url` for command `desktop_update_open_release_notes`: command desktop_update_open_release_notes missing "
             "required key url"},
        {"desktop_update_open_release_notes", R"({"url":1.5})",
         s + "url` for command `desktop_update_open_release_notes`: invalid type: floating point `1.5`, expected a "
             "string"},
        // The two object arguments report what their records report.
        {"desktop_notification_show", "{}",
         s + "payload` for command `desktop_notification_show`: command desktop_notification_show missing required "
             "key payload"},
        {"desktop_notification_show", R"({"payload":"hi"})",
         s + "payload` for command `desktop_notification_show`: invalid type: string \"hi\", expected struct "
             "DesktopNotificationPayload"},
        {"desktop_notification_show", R"({"payload":{"title":"t"}})",
         s + "payload` for command `desktop_notification_show`: missing field `body`"},
        {"desktop_notification_show", R"({"payload":{"title":null,"body":"b"}})",
         s + "payload` for command `desktop_notification_show`: invalid type: null, expected a string"},
        {"desktop_notification_show", R"({"payload":{"title":"t","body":"b","sound":7}})",
         s + "payload` for command `desktop_notification_show`: invalid type: integer `7`, expected a string"},
        {"desktop_notification_show", R"({"payload":["t","b",null]})",
         s + "payload` for command `desktop_notification_show`: invalid length 3, expected struct "
             "DesktopNotificationPayload with 4 elements"},
        {"desktop_notification_show", R"({"payload":["t","b",null,null,null]})",
         s + "payload` for command `desktop_notification_show`: invalid length 5, expected fewer elements in array"},
        {"desktop_notification_show", R"({"payload":["t","b",null,null]})", ""},
        // Of two bad fields the first in key order is named, whatever the page's order.
        {"desktop_notification_show", R"({"payload":{"title":1,"body":2}})",
         s + "payload` for command `desktop_notification_show`: invalid type: integer `2`, expected a string"},
        {"desktop_notification_show", R"({"payload":{"title":"t","body":"b","extra":[1]}})", ""},
        {"desktop_global_shortcut_replace", "{}",
         s + "binding` for command `desktop_global_shortcut_replace`: command desktop_global_shortcut_replace "
             "missing required key binding"},
        {"desktop_global_shortcut_replace", R"({"binding":true})",
         s + "binding` for command `desktop_global_shortcut_replace`: invalid type: boolean `true`, expected struct "
             "DesktopGlobalShortcutBinding"},
        {"desktop_global_shortcut_replace",
         R"({"binding":{"code":"KeyK","superKey":false,"control":true,"alt":false,"shift":false}})", ""},
        // Commands without JSON arguments ignore whatever the object holds.
        {"desktop_notification_permission_state", R"({"anything":[1,2]})", ""},
        {"desktop_notification_request_permission", "[]", ""},
        {"desktop_runtime_profile", "{}", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.command, c.args), c.expected) << c.command << " " << c.args;
}

// Every command called with an empty object: the commands with JSON
// arguments name their first one, the others run.
TEST(CommandArguments, EveryCommandWithNoArguments) {
    struct {
        const char* command;
        const char* first_key;  // empty: nothing required
    } cases[] = {
        {"desktop_tray_fit", "height"},
        {"desktop_tray_refresh", ""},
        {"desktop_save_export", "filename"},
        {"desktop_notification_show", "payload"},
        {"desktop_notification_permission_state", ""},
        {"desktop_notification_request_permission", ""},
        {"desktop_runtime_profile", ""},
        {"desktop_runtime_use_local", ""},
        {"desktop_runtime_save_remote", "baseUrl"},
        {"desktop_runtime_retry_remote", ""},
        {"desktop_runtime_use_local_now", ""},
        {"desktop_runtime_open_local_settings_modal", ""},
        {"desktop_shell_preferences", ""},
        {"desktop_shell_set_locale", "locale"},
        {"desktop_shell_set_tray_visible", "showTrayIcon"},
        {"desktop_shell_set_app_icon", "tier"},
        {"desktop_shell_set_zen_mode", "available"},
        {"desktop_workspace_actionable", ""},
        {"desktop_archive_and_reset_data", ""},
        {"desktop_global_shortcut_preferences", ""},
        {"desktop_global_shortcut_replace", "binding"},
        {"desktop_global_shortcut_clear", ""},
        {"desktop_update_status", ""},
        {"desktop_update_check_now", ""},
        {"desktop_update_set_auto_check_enabled", "autoCheckEnabled"},
        {"desktop_update_open_release_notes", "url"},
        {"desktop_update_install_ready", ""},
        {"desktop_update_open_window", ""},
        {"desktop_update_window_status", ""},
        {"desktop_update_window_check_now", ""},
        {"desktop_update_window_cancel", ""},
        {"desktop_update_window_install_ready", ""},
    };
    ASSERT_EQ(std::size(cases), kCommandCount);
    for (const auto& c : cases) {
        const std::string key = c.first_key;
        const std::string expected =
            key.empty() ? "" : "invalid args `" + key + "` for command `" + c.command + "`: command " + c.command +
                                   " missing required key " + key;
        EXPECT_EQ(read_error(c.command, "{}"), expected) << c.command;
        EXPECT_EQ(read_error(c.command, "null"), expected) << c.command;
    }
}

// The window-shell commands describe a value of another type by what they
// expected; everything else reads as for the page commands.
TEST(CommandArguments, ExpectedOnlyMismatch) {
    const std::string prefix = "invalid args `text` for command `write_text`: ";
    struct {
        const char* args;
        std::string expected;  // empty: read
    } cases[] = {
        {R"({"text":"copied"})", ""},
        {R"({"text":5})", prefix + "expected a string"},
        {R"({"text":null})", prefix + "expected a string"},
        {R"({"text":["a"]})", prefix + "expected a string"},
        {"{}", prefix + "command write_text missing required key text"},
        {R"(["copied"])", prefix + "command write_text missing required key text"},
    };
    for (const auto& c : cases) {
        auto text = CommandArguments("write_text", c.args, CommandArguments::Mismatch::expected_only).string("text");
        EXPECT_EQ(text.ok() ? "" : text.error(), c.expected) << c.args;
        if (text.ok()) {
            EXPECT_EQ(*text, "copied");
        }
    }
    // Text that is no JSON is described by the parser in both forms.
    const std::string_view broken = "{";
    auto described = CommandArguments("write_text", broken).string("text");
    auto brief = CommandArguments("write_text", broken, CommandArguments::Mismatch::expected_only).string("text");
    ASSERT_FALSE(brief.ok());
    EXPECT_EQ(brief.error(), described.error());
}

TEST(CommandArguments, ValuesAreReadAsGiven) {
    auto read = [](std::string_view command, std::string_view args) {
        auto result = read_both_ways(*find_command(command), args);
        EXPECT_TRUE(result.ok()) << result.error();
        return result.ok() ? *result : Arguments{};
    };
    EXPECT_EQ(std::get<SaveRemoteArguments>(read("desktop_runtime_save_remote", R"({"baseUrl":"https://r","name":null})")),
              (SaveRemoteArguments{"https://r", std::nullopt}));
    EXPECT_EQ(std::get<SaveRemoteArguments>(read("desktop_runtime_save_remote", R"({"name":"Lab","baseUrl":"https://r"})")),
              (SaveRemoteArguments{"https://r", "Lab"}));
    EXPECT_EQ(std::get<ZenModeArguments>(read("desktop_shell_set_zen_mode", R"({"available":false,"active":true})")),
              (ZenModeArguments{false, true}));
    EXPECT_EQ(std::get<TrayFitArguments>(read("desktop_tray_fit", R"({"height":300,"x":1})")).height, 300.0);
    EXPECT_EQ(std::get<NotificationShowArguments>(read("desktop_notification_show",
                                                        R"({"payload":["T","B","chime",null]})"))
                  .payload,
              (DesktopNotificationPayload{"T", "B", "chime", std::nullopt}));
    EXPECT_EQ(std::get<ShortcutReplaceArguments>(
                  read("desktop_global_shortcut_replace",
                       R"({"binding":{"code":"Space","superKey":true,"control":false,"alt":true,"shift":false}})"))
                  .binding,
              (DesktopGlobalShortcutBinding{"Space", true, false, true, false}));
}

}  // namespace
}  // namespace lumovane
