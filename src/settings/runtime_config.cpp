/*
 * Ties the settings types to their JSON form. Each enum and record has a table, and the record
 * tables nest, so the one for the whole configuration drives both parsing and writing, and a
 * changed key takes effect in both directions. Two smaller views are derived from a configuration,
 * one of the runtime profile and one for the shell; these have writers coded by hand, which borrow
 * the enum names and the server table from above.
 */
#include "src/settings/runtime_config.h"

#include "platform/json/json_writer.h"

// The types of desktop-runtime.json, their field tables and their write
// form. The file operations are in settings_file.cpp and the
// URL rules in settings_url.cpp.

namespace lumovane {

namespace json = platform::json;

// The name comes from the same table the parser uses, so text shown elsewhere matches what the
// settings file holds.
std::string_view runtime_profile_name(RuntimeProfile profile) {
    return runtime_profile_enum().name_of(profile);
}

std::string_view locale_name(Locale locale) { return locale_enum().name_of(locale); }

std::string_view update_check_status_name(DesktopUpdateCheckStatus status) {
    return update_check_status_enum().name_of(status);
}

// Each table is a static inside its function, so a table that refers to another finds it built,
// whatever order the program's source files are initialised in.
const json::Enum<RuntimeProfile>& runtime_profile_enum() {
    static const json::Enum<RuntimeProfile> e("RuntimeProfile",
                                              {{"local", RuntimeProfile::Local}, {"remote", RuntimeProfile::Remote}});
    return e;
}

const json::Enum<Locale>& locale_enum() {
    // Pairs codes and enumerators by position alone: the code at index 2 becomes the Locale whose
    // value is 2. A code inserted in the middle without its enumerator at the same place would
    // shift the meaning of every code after it.
    static const json::Enum<Locale> e("Locale", [] {
        std::vector<std::pair<std::string, Locale>> values;
        for (std::size_t i = 0; i < kLocaleCodes.size(); ++i)
            values.emplace_back(kLocaleCodes[i], static_cast<Locale>(i));
        return values;
    }());
    return e;
}

const json::Enum<DesktopUpdateCheckStatus>& update_check_status_enum() {
    // These names are stored in settings files, so renaming one leaves existing files with a name
    // the table no longer knows. A new enumerator needs its own entry here to have a name.
    static const json::Enum<DesktopUpdateCheckStatus> e(
        "DesktopUpdateCheckStatus", {{"never_checked", DesktopUpdateCheckStatus::NeverChecked},
                                     {"idle", DesktopUpdateCheckStatus::Idle},
                                     {"up_to_date", DesktopUpdateCheckStatus::UpToDate},
                                     {"ready", DesktopUpdateCheckStatus::Ready},
                                     {"check_failed", DesktopUpdateCheckStatus::CheckFailed},
                                     {"download_failed", DesktopUpdateCheckStatus::DownloadFailed},
                                     {"install_failed", DesktopUpdateCheckStatus::InstallFailed}});
    return e;
}

const json::Record<RemoteServer>& remote_server_record() {
    static const auto record = json::Record<RemoteServer>("RemoteServer")
                                   .field("name", &RemoteServer::name)
                                   .field("base_url", &RemoteServer::base_url)
                                   .field("trusted_origin", &RemoteServer::trusted_origin);
    return record;
}

// superKey is the one JSON key here that differs from its member, super_key. The string is what
// files contain, so renaming the member is harmless to them while changing the string is not.
const json::Record<DesktopGlobalShortcutBinding>& desktop_global_shortcut_binding_record() {
    static const auto record = json::Record<DesktopGlobalShortcutBinding>("DesktopGlobalShortcutBinding")
                                   .field("code", &DesktopGlobalShortcutBinding::code)
                                   .field("superKey", &DesktopGlobalShortcutBinding::super_key)
                                   .field("control", &DesktopGlobalShortcutBinding::control)
                                   .field("alt", &DesktopGlobalShortcutBinding::alt)
                                   .field("shift", &DesktopGlobalShortcutBinding::shift);
    return record;
}

const json::Record<DesktopUpdatePreferences>& desktop_update_preferences_record() {
    using P = DesktopUpdatePreferences;
    // last_check_status is passed its enum table because it is stored as a name; the other fields
    // rely on the default handling of their member types.
    static const auto record = json::Record<P>("DesktopUpdatePreferences")
                                   .field("auto_check_enabled", &P::auto_check_enabled)
                                   .field("last_checked_at", &P::last_checked_at)
                                   .field("last_check_status", &P::last_check_status, update_check_status_enum())
                                   .field("last_error", &P::last_error)
                                   .field("ready_version", &P::ready_version)
                                   .field("ready_release_date", &P::ready_release_date)
                                   .field("ready_release_notes_url", &P::ready_release_notes_url)
                                   .field("ready_notes", &P::ready_notes)
                                   .field("last_notified_ready_version", &P::last_notified_ready_version);
    return record;
}

const json::Record<DesktopRuntimeConfig>& desktop_runtime_config_record() {
    using C = DesktopRuntimeConfig;
    // The calls in the argument lists build the nested tables first. A key inside remote_server,
    // global_shortcut or updates is therefore changed in that type's own table, not here.
    static const auto record =
        json::Record<C>("DesktopRuntimeConfig")
            .field("active_profile", &C::active_profile, runtime_profile_enum())
            .field("remote_server", &C::remote_server, remote_server_record())
            .field("show_tray_icon", &C::show_tray_icon)
            .field("locale", &C::locale, locale_enum())
            .field("global_shortcut", &C::global_shortcut, desktop_global_shortcut_binding_record())
            .field("updates", &C::updates, desktop_update_preferences_record());
    return record;
}

// The table attaches no URL rules to the server's fields, so a successful parse says nothing about
// whether base_url is a usable address; callers have to validate it separately.
platform::Result<DesktopRuntimeConfig> parse_desktop_runtime_config(std::string_view bytes) {
    return json::decode(bytes, desktop_runtime_config_record());
}

std::string write_desktop_runtime_config(const DesktopRuntimeConfig& config) {
    return json::encode(desktop_runtime_config_record(), config, json::Style::Pretty);
}

// The server is passed on whatever the profile is, so with the local profile a configured server
// still appears as active_remote_server. Readers must look at active_profile to learn which
// runtime is in use.
RuntimeProfileState runtime_profile_state(const DesktopRuntimeConfig& config) {
    return RuntimeProfileState{config.active_profile, config.remote_server};
}

ShellPreferences shell_preferences(const DesktopRuntimeConfig& config) {
    bool local = config.active_profile == RuntimeProfile::Local;
    // The first two values are both bool and are matched by position, so swapping them would still
    // compile. With the remote profile and a stored show_tray_icon of true, the result is false,
    // false, remote; the stored preference itself stays as it was.
    return ShellPreferences{local && config.show_tray_icon, local, config.active_profile};
}

namespace {

void write_runtime_profile_state(json::Writer& w, const RuntimeProfileState& state) {
    w.begin_object();
    w.key("active_profile");
    w.string(runtime_profile_name(state.active_profile));
    w.key("active_remote_server");
    if (state.active_remote_server) {
        // Encoded with the settings table, so the server object has the same keys here as in the
        // settings file.
        remote_server_record().encode(w, *state.active_remote_server);
    } else {
        // The key is written even without a server, so readers find null rather than a missing
        // member.
        w.null();
    }
    w.end_object();
}

// The two flags together tell why no icon is shown: tray_available true with show_tray_icon false
// means it is switched off in the settings, while both false means the profile offers no tray.
void write_shell_preferences(json::Writer& w, const ShellPreferences& preferences) {
    w.begin_object();
    w.key("show_tray_icon");
    w.boolean(preferences.show_tray_icon);
    w.key("tray_available");
    w.boolean(preferences.tray_available);
    w.key("runtime_profile");
    w.string(runtime_profile_name(preferences.runtime_profile));
    w.end_object();
}

}  // namespace

// The text form and the value form below share one writer, so a member added there appears in
// both.
std::string serialize_runtime_profile_state(const RuntimeProfileState& state) {
    return json::written_text(write_runtime_profile_state, state);
}

json::Value runtime_profile_state_value(const RuntimeProfileState& state) {
    return json::written_value(write_runtime_profile_state, state);
}

std::string serialize_shell_preferences(const ShellPreferences& preferences) {
    return json::written_text(write_shell_preferences, preferences);
}

// Takes the already derived preferences, so the local-only tray rule must have been applied by
// shell_preferences beforehand; nothing here applies it again.
json::Value shell_preferences_value(const ShellPreferences& preferences) {
    return json::written_value(write_shell_preferences, preferences);
}

}  // namespace lumovane
