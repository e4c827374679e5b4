#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/permission_manifests.h"

namespace lumovane {
namespace {

const ManifestMap& manifests() {
    static const ManifestMap built = build_manifest_map();
    return built;
}

std::vector<std::string> resolved_identifiers(std::string_view identifier) {
    auto resolved = resolve_permission(manifests(), identifier);
    EXPECT_TRUE(resolved.ok()) << identifier << ": " << resolved.error();
    std::vector<std::string> names;
    if (resolved.ok()) {
        for (const auto& entry : resolved.value())
            names.push_back(entry.manifest_key + ":" + entry.permission->identifier);
    }
    return names;
}

TEST(PermissionManifests, ManifestKeysInOrder) {
    std::vector<std::string> keys;
    for (const auto& entry : manifests()) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "__app-acl__", "autostart", "clipboard-manager", "core", "core:app",
                        "core:event", "core:image", "core:menu", "core:path", "core:resources",
                        "core:tray", "core:webview", "core:window", "deep-link", "dialog",
                        "global-shortcut", "log", "notification", "updater", "window-state"}));
    for (const auto& [key, manifest] : manifests()) {
        if (key == kAppManifestKey) continue;
        ASSERT_TRUE(manifest.default_set().has_value()) << key;
        EXPECT_EQ(manifest.default_set()->identifier, "default");
    }
    EXPECT_TRUE(manifests().at("core").permissions().empty());
}

TEST(PermissionManifests, ApplicationManifest) {
    const AclManifest& app = manifests().at(std::string(kAppManifestKey));
    EXPECT_FALSE(app.default_set().has_value());
    const auto& commands = application_commands();
    ASSERT_EQ(commands.size(), 32u);
    ASSERT_EQ(app.permissions().size(), 64u);
    for (size_t i = 0; i < commands.size(); ++i) {
        const AclPermission& allow = app.permissions()[i];
        const AclPermission& deny = app.permissions()[i + 32];
        EXPECT_EQ(allow.identifier, allow_permission_name(commands[i]));
        EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{std::string(commands[i])});
        EXPECT_TRUE(allow.denied_commands.empty());
        EXPECT_EQ(deny.identifier, deny_permission_name(commands[i]));
        EXPECT_TRUE(deny.allowed_commands.empty());
        EXPECT_EQ(deny.denied_commands, std::vector<std::string>{std::string(commands[i])});
        EXPECT_FALSE(allow.description || deny.description);
    }
    EXPECT_EQ(app.permissions().front().identifier, "allow-desktop-archive-and-reset-data");
    EXPECT_EQ(app.permissions()[32].identifier, "deny-desktop-archive-and-reset-data");

    std::vector<std::string> set_names;
    for (const auto& set : app.sets()) {
        set_names.push_back(set.identifier);
        EXPECT_TRUE(set.description.empty());
        for (const auto& member : set.permissions) EXPECT_TRUE(member.starts_with("allow-")) << member;
    }
    EXPECT_EQ(set_names, (std::vector<std::string>{
                             "desktop-credential-recovery", "desktop-notification",
                             "desktop-runtime-profile", "desktop-runtime-recovery", "desktop-shell",
                             "desktop-update", "desktop-update-window"}));
    EXPECT_EQ(app.find_set("desktop-update")->permissions,
              (std::vector<std::string>{"allow-desktop-update-status",
                                        "allow-desktop-update-set-auto-check-enabled",
                                        "allow-desktop-update-check-now", "allow-desktop-update-install-ready",
                                        "allow-desktop-update-open-release-notes",
                                        "allow-desktop-update-open-window"}));

    // A set and a permission are both found by their identifiers.
    EXPECT_NE(app.find_set("desktop-shell"), nullptr);
    EXPECT_EQ(app.find_permission("desktop-shell"), nullptr);
    EXPECT_NE(app.find_permission("allow-desktop-shell-preferences"), nullptr);
    EXPECT_EQ(app.find_set("allow-desktop-shell-preferences"), nullptr);
}

TEST(PermissionManifests, DesktopShellSetAdmitsNineCommands) {
    auto resolved = resolve_permission(manifests(), "desktop-shell");
    ASSERT_TRUE(resolved.ok());
    std::vector<std::string> commands;
    for (const auto& entry : resolved.value()) {
        EXPECT_EQ(entry.manifest_key, kAppManifestKey);
        for (const auto& command : entry.permission->allowed_commands)
            commands.push_back(command_key(entry.manifest_key, command));
    }
    EXPECT_EQ(commands, (std::vector<std::string>{
                            "desktop_shell_preferences", "desktop_global_shortcut_preferences",
                            "desktop_global_shortcut_replace", "desktop_global_shortcut_clear",
                            "desktop_save_export", "desktop_shell_set_locale",
                            "desktop_shell_set_zen_mode", "desktop_shell_set_tray_visible",
                            "desktop_shell_set_app_icon"}));
}

TEST(PermissionManifests, CoreDefaultPassesThroughNineManifests) {
    auto resolved = resolve_permission(manifests(), "core:default");
    ASSERT_TRUE(resolved.ok());
    std::vector<std::string> order;
    for (const auto& entry : resolved.value()) {
        if (order.empty() || order.back() != entry.manifest_key) order.push_back(entry.manifest_key);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"core:path", "core:event", "core:window", "core:webview",
                                               "core:app", "core:image", "core:resources", "core:menu",
                                               "core:tray"}));
    // The window defaults hold queries only: dragging, closing and hiding are
    // granted by name.
    auto window_default = resolved_identifiers("core:window:default");
    for (const char* excluded : {"allow-start-dragging", "allow-close", "allow-hide"}) {
        EXPECT_EQ(std::count(window_default.begin(), window_default.end(),
                             std::string("core:window:") + excluded),
                  0);
    }
}

TEST(PermissionManifests, Resolution) {
    struct {
        const char* identifier;
        std::vector<std::string> expected;
    } cases[] = {
        {"allow-desktop-workspace-actionable", {"__app-acl__:allow-desktop-workspace-actionable"}},
        {"desktop-credential-recovery", {"__app-acl__:allow-desktop-archive-and-reset-data"}},
        {"core:window:allow-start-dragging", {"core:window:allow-start-dragging"}},
        {"autostart:allow-is-enabled", {"autostart:allow-is-enabled"}},
        {"clipboard-manager:allow-write-text", {"clipboard-manager:allow-write-text"}},
        {"core:app:default", {"core:app:allow-version", "core:app:allow-name", "core:app:allow-identifier"}},
        {"core:resources:default", {"core:resources:allow-close"}},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved_identifiers(c.identifier), c.expected) << c.identifier;

    for (const char* unknown : {"", "desktop-shel", "allow-desktop-tray-fix", "core:nope:allow-close",
                                "core:window:allow-nope", "dialog:", ":allow-close", "__app-acl__:default",
                                "core:allow-close"}) {
        auto resolved = resolve_permission(manifests(), unknown);
        EXPECT_FALSE(resolved.ok()) << "'" << unknown << "'";
    }
}

TEST(PermissionManifests, CommandKeys) {
    EXPECT_EQ(command_key("__app-acl__", "desktop_tray_fit"), "desktop_tray_fit");
    EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
    EXPECT_EQ(command_key("core:app", "version"), "plugin:app|version");
    EXPECT_EQ(command_key("autostart", "is_enabled"), "plugin:autostart|is_enabled");
    EXPECT_EQ(command_key("clipboard-manager", "write_text"), "plugin:clipboard-manager|write_text");
}

TEST(PermissionManifests, EverySetResolvesAndTrayFitIsGrantedOnlyByName) {
    std::set<std::string> through_sets;
    for (const auto& [key, manifest] : manifests()) {
        std::vector<std::string> sets;
        if (manifest.default_set()) sets.push_back(key + ":default");
        for (const auto& set : manifest.sets())
            sets.push_back(key == kAppManifestKey ? set.identifier : key + ":" + set.identifier);
        for (const auto& set : sets) {
            auto resolved = resolve_permission(manifests(), set);
            ASSERT_TRUE(resolved.ok()) << set << ": " << resolved.error();
            for (const auto& entry : resolved.value())
                for (const auto& command : entry.permission->allowed_commands)
                    through_sets.insert(command_key(entry.manifest_key, command));
        }
    }
    for (const char* by_name_only : {"desktop_tray_fit", "desktop_tray_refresh", "desktop_workspace_actionable"})
        EXPECT_EQ(through_sets.count(by_name_only), 0u) << by_name_only;
    EXPECT_EQ(through_sets.count("desktop_update_window_status"), 1u);
    EXPECT_EQ(resolved_identifiers("allow-desktop-tray-fit"),
              std::vector<std::string>{"__app-acl__:allow-desktop-tray-fit"});
}

}  // namespace
}  // namespace lumovane
