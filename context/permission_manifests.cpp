/*
 * Builds the tables of permissions and permission sets, and flattens a permission identifier into
 * the single permissions behind it. build_manifest_map makes one manifest per component, plus one
 * for the application's own commands and one for the core group. resolve_permission then walks
 * that map through Resolver, which follows sets into further sets, across manifests where a member
 * names one. The results carry pointers into the manifests, so the map must outlive them and stay
 * unchanged while they are in use. command_key turns a manifest key and command into the text that
 * calls are matched by.
 */
#include "context/permission_manifests.h"

#include <initializer_list>

namespace lumovane {
namespace {

// Sets nest only a few levels; the limit turns a cycle into an error.
constexpr int kMaxSetDepth = 16;

// Turns "read_text" into "read-text", the spelling permission names use. Two commands that differ
// only in '_' against '-' would end up with the same permission name.
std::string hyphenated(std::string_view command) {
    std::string name(command);
    for (char& c : name) {
        if (c == '_') c = '-';
    }
    return name;
}

// Copies the member names without looking them up. A misspelled member therefore goes unnoticed
// until the set is resolved, where it fails as not found.
PermissionSet make_set(std::string identifier, std::initializer_list<std::string_view> members) {
    PermissionSet set{std::move(identifier), "", {}};
    for (std::string_view member : members) set.permissions.emplace_back(member);
    return set;
}

// A standard manifest: one allow and one deny permission per command, and a
// default set. The defaults keep to queries and to what only touches the
// calling page's own window or resources; anything else is granted by name.
struct StandardComponent {
    // Doubles as the key in the manifest map and as the part of an identifier before its last
    // colon, as in "core:window:allow-hide".
    std::string_view key;
    std::initializer_list<std::string_view> commands;
    // Names without a colon, so they resolve inside the same manifest. An empty list still
    // produces a default set: "global-shortcut:default" resolves successfully to no permissions
    // instead of failing.
    std::initializer_list<std::string_view> default_members;
};

// Each default member has to be the hyphenated form of a command in its own row, with "allow-" in
// front. A new row needs no other registration, since build_manifest_map loops over this table.
const StandardComponent kStandardComponents[] = {
    {"autostart", {"enable", "disable", "is_enabled"}, {"allow-is-enabled"}},
    {"clipboard-manager", {"read_text", "write_text", "clear"}, {}},
    {"core:app",
     {"version", "name", "identifier", "app_show", "app_hide"},
     {"allow-version", "allow-name", "allow-identifier"}},
    {"core:event",
     {"listen", "unlisten", "emit", "emit_to"},
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"new", "from_bytes", "from_path", "rgba", "size"},
     {"allow-new", "allow-from-bytes", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"new", "append", "remove", "items", "get", "popup"},
     {"allow-items", "allow-get"}},
    {"core:path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"},
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
      "allow-extname", "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"close"}, {"allow-close"}},
    {"core:tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_tooltip", "set_visible"},
     {"allow-get-by-id"}},
    {"core:webview",
     {"get_all_webviews", "webview_position", "webview_size", "set_webview_focus",
      "webview_close"},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size"}},
    {"core:window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
      "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_visible",
      "title", "theme", "show", "hide", "close", "minimize", "unminimize", "maximize",
      "unmaximize", "toggle_maximize", "set_focus", "set_title", "set_size", "set_position",
      "start_dragging"},
     {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
      "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
      "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-visible",
      "allow-title", "allow-theme"}},
    {"deep-link", {"get_current", "register", "unregister", "is_registered"}, {"allow-get-current"}},
    {"dialog", {"open", "save", "message", "ask", "confirm"}, {"allow-message", "allow-ask", "allow-confirm"}},
    {"global-shortcut",
     {"register", "register_all", "unregister", "unregister_all", "is_registered"},
     {}},
    {"log", {"log"}, {"allow-log"}},
    {"notification",
     {"is_permission_granted", "request_permission", "notify"},
     {"allow-is-permission-granted", "allow-request-permission", "allow-notify"}},
    {"updater", {"check", "download", "install", "download_and_install"}, {"allow-check"}},
    {"window-state",
     {"save_window_state", "restore_state", "filename"},
     {"allow-save-window-state", "allow-restore-state", "allow-filename"}},
};

// For "autostart", the command "is_enabled" yields "allow-is-enabled", with the command in the
// first list, and "deny-is-enabled", with it in the second. The lists keep the underscore
// spelling; only the permission names are hyphenated.
AclManifest build_standard_manifest(const StandardComponent& component) {
    AclManifest manifest;
    for (std::string_view command : component.commands)
        manifest.add_permission({allow_permission_name(command), std::nullopt, {std::string(command)}, {}});
    for (std::string_view command : component.commands)
        manifest.add_permission({deny_permission_name(command), std::nullopt, {}, {std::string(command)}});
    manifest.set_default_set(make_set("default", component.default_members));
    return manifest;
}

// The window shell as a whole: no permissions, only the default set that
// gathers the core components' defaults.
AclManifest build_core_manifest() {
    AclManifest manifest;
    // These members contain colons, so they resolve through the whole map and not within this
    // manifest. Each one needs a matching key in kStandardComponents, or resolving "core:default"
    // fails.
    manifest.set_default_set(make_set(
        "default", {"core:path:default", "core:event:default", "core:window:default",
                    "core:webview:default", "core:app:default", "core:image:default",
                    "core:resources:default", "core:menu:default", "core:tray:default"}));
    return manifest;
}

// Walks depth first and appends to `out` in the order members are listed. A permission reached by
// two routes appears twice, as nothing removes duplicates.
struct Resolver {
    const ManifestMap& manifests;
    std::vector<ResolvedPermission> out;

    platform::Status expand_set(const std::string& manifest_key, const AclManifest& manifest,
                                const PermissionSet& set, int depth) {
        // Depth counts set membership, starting at 0 for the requested identifier. For
        // "core:default" the core set is at 0, the "core:path" default set at 1 and its
        // permissions at 2. A set at depth 16 is still expanded; one at 17 fails.
        if (depth > kMaxSetDepth)
            return platform::make_error("permission set \"" + set.identifier + "\" of manifest \"" +
                                        manifest_key + "\" nests too deeply");
        for (const std::string& member : set.permissions) {
            // A bare member belongs to the set's own manifest. Sent through resolve() instead,
            // "allow-join" from the "core:path" defaults would be looked up among the
            // application's permissions, because no colon means the application manifest there.
            if (member.find(':') == std::string::npos) {
                TRY_STATUS(resolve_in(manifest_key, manifest, member, member, depth + 1));
            } else {
                TRY_STATUS(resolve(member, depth + 1));
            }
        }
        return {};
    }

    // `name` is what gets looked up, while `identifier` is the full text as requested and serves
    // only the error messages.
    platform::Status resolve_in(const std::string& manifest_key, const AclManifest& manifest,
                                std::string_view name, std::string_view identifier, int depth) {
        // "default" is tested first, so a set or permission added under that plain name can't be
        // reached through here.
        if (name == "default") {
            if (!manifest.default_set())
                return platform::make_error("manifest \"" + manifest_key +
                                            "\" has no default permission set (in \"" +
                                            std::string(identifier) + "\")");
            return expand_set(manifest_key, manifest, *manifest.default_set(), depth);
        }
        // Sets come before permissions: if both carry the same name, the set is expanded and the
        // permission is hidden.
        if (const PermissionSet* set = manifest.find_set(name))
            return expand_set(manifest_key, manifest, *set, depth);
        if (const AclPermission* permission = manifest.find_permission(name)) {
            // Stores the address of the manifest's own permission record, not a copy of it.
            out.push_back({manifest_key, permission});
            return {};
        }
        return platform::make_error("permission \"" + std::string(identifier) +
                                    "\" not found: manifest \"" + manifest_key +
                                    "\" has no permission or set \"" + std::string(name) + "\"");
    }

    platform::Status resolve(std::string_view identifier, int depth) {
        if (identifier.empty()) return platform::make_error("empty permission identifier");
        // Splits at the last colon because manifest keys can contain one themselves.
        // "core:window:allow-hide" gives the key "core:window" and the name "allow-hide"; the
        // first colon would give "core" and "window:allow-hide".
        size_t colon = identifier.rfind(':');
        std::string_view key = colon == std::string_view::npos ? kAppManifestKey
                                                               : identifier.substr(0, colon);
        std::string_view name =
            colon == std::string_view::npos ? identifier : identifier.substr(colon + 1);
        auto manifest = manifests.find(key);
        if (manifest == manifests.end())
            return platform::make_error("permission \"" + std::string(identifier) +
                                        "\" not found: no manifest \"" + std::string(key) + "\"");
        // Passes on the key stored in the map, a std::string that lives as long as the map, where
        // `key` is only a view into the caller's text.
        return resolve_in(manifest->first, manifest->second, name, identifier, depth);
    }
};

}  // namespace

void AclManifest::add_permission(AclPermission permission) {
    // The index entry is written first: size() is still the position the new element will take,
    // and the identifier must be read before the record is moved away. Adding an identifier again
    // points the index at the newer record; the older one stays stored but is no longer found by
    // name.
    permission_index_[permission.identifier] = permissions_.size();
    permissions_.push_back(std::move(permission));
}

void AclManifest::add_set(PermissionSet set) {
    // Follows the same order as add_permission, for the same reasons, and a repeated identifier
    // likewise leads to the newest set.
    set_index_[set.identifier] = sets_.size();
    sets_.push_back(std::move(set));
}

// Returns nullptr for an unknown name. The pointer refers into the manifest's own storage, so
// don't hold it across a later add_permission.
const AclPermission* AclManifest::find_permission(std::string_view identifier) const {
    auto it = permission_index_.find(identifier);
    return it == permission_index_.end() ? nullptr : &permissions_[it->second];
}

const PermissionSet* AclManifest::find_set(std::string_view identifier) const {
    auto it = set_index_.find(identifier);
    return it == set_index_.end() ? nullptr : &sets_[it->second];
}

std::string allow_permission_name(std::string_view command) { return "allow-" + hyphenated(command); }

std::string deny_permission_name(std::string_view command) { return "deny-" + hyphenated(command); }

// The permissions come straight from application_commands(), but the sets below are written out by
// hand. Renaming or removing a command there means updating the sets that mention it. Unlike the
// standard manifests, this one is given no default set.
AclManifest build_app_manifest() {
    AclManifest manifest;
    for (std::string_view command : application_commands())
        manifest.add_permission({allow_permission_name(command), std::nullopt, {std::string(command)}, {}});
    for (std::string_view command : application_commands())
        manifest.add_permission({deny_permission_name(command), std::nullopt, {}, {std::string(command)}});

    // Set names and permission names share one lookup. The "allow-" and "deny-" prefixes keep them
    // apart, as with the set "desktop-runtime-profile" and its member
    // "allow-desktop-runtime-profile".
    manifest.add_set(make_set("desktop-credential-recovery", {"allow-desktop-archive-and-reset-data"}));
    manifest.add_set(make_set("desktop-notification",
                              {"allow-desktop-notification-permission-state",
                               "allow-desktop-notification-request-permission",
                               "allow-desktop-notification-show"}));
    manifest.add_set(make_set("desktop-runtime-profile",
                              {"allow-desktop-runtime-profile", "allow-desktop-runtime-save-remote",
                               "allow-desktop-runtime-use-local"}));
    manifest.add_set(make_set("desktop-runtime-recovery",
                              {"allow-desktop-runtime-open-local-settings-modal",
                               "allow-desktop-runtime-retry-remote",
                               "allow-desktop-runtime-use-local-now"}));
    manifest.add_set(make_set(
        "desktop-shell",
        {"allow-desktop-shell-preferences", "allow-desktop-global-shortcut-preferences",
         "allow-desktop-global-shortcut-replace", "allow-desktop-global-shortcut-clear",
         "allow-desktop-save-export", "allow-desktop-shell-set-locale",
         "allow-desktop-shell-set-zen-mode", "allow-desktop-shell-set-tray-visible",
         "allow-desktop-shell-set-app-icon"}));
    manifest.add_set(make_set("desktop-update",
                              {"allow-desktop-update-status",
                               "allow-desktop-update-set-auto-check-enabled",
                               "allow-desktop-update-check-now", "allow-desktop-update-install-ready",
                               "allow-desktop-update-open-release-notes",
                               "allow-desktop-update-open-window"}));
    // Has no member in common with "desktop-update", so granting one of the two sets gives none of
    // the other's commands.
    manifest.add_set(make_set("desktop-update-window",
                              {"allow-desktop-update-window-status",
                               "allow-desktop-update-window-check-now",
                               "allow-desktop-update-window-cancel",
                               "allow-desktop-update-window-install-ready"}));
    return manifest;
}

// emplace keeps the first entry for a key, so a table row repeating an existing key would be
// dropped without an error. "core" and "core:window" are separate entries; neither contains the
// other.
ManifestMap build_manifest_map() {
    ManifestMap manifests;
    manifests.emplace(std::string(kAppManifestKey), build_app_manifest());
    manifests.emplace("core", build_core_manifest());
    for (const StandardComponent& component : kStandardComponents)
        manifests.emplace(std::string(component.key), build_standard_manifest(component));
    return manifests;
}

// ("core:window", "hide") becomes "plugin:window|hide" and ("updater", "check") becomes
// "plugin:updater|check", while application commands stay bare. As the "core:" prefix is dropped,
// a manifest keyed plain "window" would produce the same keys as "core:window".
std::string command_key(std::string_view manifest_key, std::string_view command) {
    if (manifest_key == kAppManifestKey) return std::string(command);
    std::string_view component = manifest_key;
    if (component.starts_with("core:")) component.remove_prefix(5);
    std::string key = "plugin:";
    key.append(component).append("|").append(command);
    return key;
}

platform::Result<std::vector<ResolvedPermission>> resolve_permission(const ManifestMap& manifests,
                                                                     std::string_view identifier) {
    Resolver resolver{manifests, {}};
    TRY_STATUS(resolver.resolve(identifier, 0));
    // On failure the error is returned and whatever was collected so far is discarded. The
    // explicit move is needed because `out` is a member of the local object, which a return
    // statement would otherwise copy.
    return std::move(resolver.out);
}

}  // namespace lumovane
