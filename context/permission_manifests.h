#pragma once
// Permission manifests: the named permissions and permission sets through
// which capabilities grant commands. One manifest for the application's own
// commands (key "__app-acl__") and one per window-shell component or service.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace lumovane {

inline constexpr std::string_view kAppManifestKey = "__app-acl__";

struct AclPermission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;  // bare command names
    std::vector<std::string> denied_commands;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    // Members in stored order; "name" is in the same manifest, "key:name" in
    // the manifest with that key.
    std::vector<std::string> permissions;
};

// Permissions and sets keep their insertion order; lookups go by identifier.
class AclManifest {
public:
    void add_permission(AclPermission permission);
    void add_set(PermissionSet set);
    void set_default_set(PermissionSet set) { default_set_ = std::move(set); }

    const std::optional<PermissionSet>& default_set() const { return default_set_; }
    const std::vector<AclPermission>& permissions() const { return permissions_; }
    const std::vector<PermissionSet>& sets() const { return sets_; }
    const AclPermission* find_permission(std::string_view identifier) const;
    const PermissionSet* find_set(std::string_view identifier) const;

private:
    std::optional<PermissionSet> default_set_;
    std::vector<AclPermission> permissions_;
    std::vector<PermissionSet> sets_;
    std::map<std::string, size_t, std::less<>> permission_index_;
    std::map<std::string, size_t, std::less<>> set_index_;
};

using ManifestMap = std::map<std::string, AclManifest, std::less<>>;

// The 32 application commands, in the order their permissions are stored.
// The command table checks at compile time that its rows are exactly these.
inline constexpr std::array<std::string_view, 32> kApplicationCommands{{
    "desktop_archive_and_reset_data",
    "desktop_global_shortcut_clear",
    "desktop_global_shortcut_preferences",
    "desktop_global_shortcut_replace",
    "desktop_notification_permission_state",
    "desktop_notification_request_permission",
    "desktop_notification_show",
    "desktop_runtime_open_local_settings_modal",
    "desktop_runtime_profile",
    "desktop_runtime_retry_remote",
    "desktop_runtime_save_remote",
    "desktop_runtime_use_local",
    "desktop_runtime_use_local_now",
    "desktop_save_export",
    "desktop_shell_preferences",
    "desktop_shell_set_app_icon",
    "desktop_shell_set_locale",
    "desktop_shell_set_tray_visible",
    "desktop_shell_set_zen_mode",
    "desktop_tray_fit",
    "desktop_tray_refresh",
    "desktop_update_check_now",
    "desktop_update_install_ready",
    "desktop_update_open_release_notes",
    "desktop_update_open_window",
    "desktop_update_set_auto_check_enabled",
    "desktop_update_status",
    "desktop_update_window_cancel",
    "desktop_update_window_check_now",
    "desktop_update_window_install_ready",
    "desktop_update_window_status",
    "desktop_workspace_actionable",
}};
inline constexpr std::span<const std::string_view> application_commands() { return kApplicationCommands; }

// "desktop_tray_fit" -> "allow-desktop-tray-fit" / "deny-desktop-tray-fit".
std::string allow_permission_name(std::string_view command);
std::string deny_permission_name(std::string_view command);

AclManifest build_app_manifest();
// The 20 manifests: the application's and the 19 standard ones.
ManifestMap build_manifest_map();

// The command key of a manifest's command: the bare name for the
// application's manifest, "plugin:" + component + "|" + command otherwise,
// the component being the manifest key without a leading "core:".
std::string command_key(std::string_view manifest_key, std::string_view command);

struct ResolvedPermission {
    std::string manifest_key;
    const AclPermission* permission = nullptr;
};

// Expands a capability's permission identifier into single permissions, in
// order: "name" (application manifest: a set, else a permission),
// "key:name" (split at the last colon; "default" is the default set),
// with sets expanded recursively. Unknown identifiers are an error.
platform::Result<std::vector<ResolvedPermission>> resolve_permission(const ManifestMap& manifests,
                                                                     std::string_view identifier);

}  // namespace lumovane
