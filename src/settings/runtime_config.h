#pragma once
// The settings file desktop-runtime.json: its types,
// how they are read and written, the answer records built from them, the
// operations that load, save and change the file, and the rules for remote
// server URLs.
//
// Settings are never cached: load when a value is needed; every change is one
// read-modify-write of the whole file (update_desktop_runtime_config). Every
// read-modify-write in this process holds one lock from the read to the end
// of the write, and a save writes a temporary file in the same directory,
// flushes it to disk and renames it over desktop-runtime.json, so neither a
// crash nor a second writer leaves a half-written file or a lost change.
// Readers take no lock: they see the old file or the new one, never a mix.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/json/json_reader.h"
#include "platform/url/url.h"

namespace lumovane {

inline constexpr std::string_view kDesktopRuntimeConfigFileName = "desktop-runtime.json";
// Far above any settings file the shell writes (about a kilobyte); a larger
// file is refused before it is read into memory.
inline constexpr std::size_t kMaxDesktopRuntimeConfigBytes = 1024 * 1024;
// A save's temporary file older than this was left by a writer that was
// killed: a save takes far less, even on a loaded machine.
inline constexpr std::chrono::seconds kStaleSettingsTempAge{60};

// Enumerations: the numeric value is the fixed position that the text
// tables index with.
enum class RuntimeProfile : uint8_t { Local = 0, Remote = 1 };
enum class Locale : uint8_t { En = 0, Zh, Ja, Ko, De, Es, PtBr, Fr, It };
inline constexpr std::size_t kLocaleCount = 9;
// The locales' JSON strings, in the order of the enumeration.
inline constexpr std::array<std::string_view, kLocaleCount> kLocaleCodes = {"en", "zh",    "ja", "ko", "de",
                                                                            "es", "pt-BR", "fr", "it"};
enum class DesktopUpdateCheckStatus : uint8_t {
    NeverChecked = 0,
    Idle,
    UpToDate,
    Ready,
    CheckFailed,
    DownloadFailed,
    InstallFailed,
};

// The JSON strings: "local"; "en", "pt-BR"; "never_checked", ...
std::string_view runtime_profile_name(RuntimeProfile profile);
std::string_view locale_name(Locale locale);
std::string_view update_check_status_name(DesktopUpdateCheckStatus status);

struct RemoteServer {
    std::string name;
    std::string base_url;
    std::string trusted_origin;
    friend bool operator==(const RemoteServer&, const RemoteServer&) = default;
};

struct DesktopGlobalShortcutBinding {
    std::string code;
    bool super_key = false;  // "superKey" in JSON
    bool control = false;
    bool alt = false;
    bool shift = false;
    friend bool operator==(const DesktopGlobalShortcutBinding&, const DesktopGlobalShortcutBinding&) = default;
};

struct DesktopUpdatePreferences {
    bool auto_check_enabled = true;
    std::optional<std::string> last_checked_at;
    DesktopUpdateCheckStatus last_check_status = DesktopUpdateCheckStatus::NeverChecked;
    std::optional<std::string> last_error;
    std::optional<std::string> ready_version;
    std::optional<std::string> ready_release_date;
    std::optional<std::string> ready_release_notes_url;
    std::optional<std::string> ready_notes;
    std::optional<std::string> last_notified_ready_version;
    friend bool operator==(const DesktopUpdatePreferences&, const DesktopUpdatePreferences&) = default;
};

// The whole file. A default-constructed value is the defaults.
struct DesktopRuntimeConfig {
    RuntimeProfile active_profile = RuntimeProfile::Local;
    std::optional<RemoteServer> remote_server;
    bool show_tray_icon = false;
    Locale locale = Locale::En;
    std::optional<DesktopGlobalShortcutBinding> global_shortcut;
    DesktopUpdatePreferences updates;
    friend bool operator==(const DesktopRuntimeConfig&, const DesktopRuntimeConfig&) = default;
};

// Answer records (compact JSON, keys in this order).
struct RuntimeProfileState {
    RuntimeProfile active_profile = RuntimeProfile::Local;
    std::optional<RemoteServer> active_remote_server;
    friend bool operator==(const RuntimeProfileState&, const RuntimeProfileState&) = default;
};

struct ShellPreferences {
    bool show_tray_icon = false;
    bool tray_available = true;
    RuntimeProfile runtime_profile = RuntimeProfile::Local;
    friend bool operator==(const ShellPreferences&, const ShellPreferences&) = default;
};

// The stored profile and server, the server also under the local profile.
RuntimeProfileState runtime_profile_state(const DesktopRuntimeConfig& config);
// Under the remote profile the tray is unavailable and reported off.
ShellPreferences shell_preferences(const DesktopRuntimeConfig& config);

// The commands' answers: compact JSON in a fixed key order, or the same as
// a value to answer with.
std::string serialize_runtime_profile_state(const RuntimeProfileState& state);
platform::json::Value runtime_profile_state_value(const RuntimeProfileState& state);
std::string serialize_shell_preferences(const ShellPreferences& preferences);
platform::json::Value shell_preferences_value(const ShellPreferences& preferences);

// ---- reading and writing the file's text ----

// Field tables and enumeration tables, for other readers of
// the same types (the shortcut commands decode a binding with
// desktop_global_shortcut_binding_record(): an object with the five keys or
// an array of exactly five values).
const platform::json::Record<DesktopRuntimeConfig>& desktop_runtime_config_record();
const platform::json::Record<RemoteServer>& remote_server_record();
const platform::json::Record<DesktopGlobalShortcutBinding>& desktop_global_shortcut_binding_record();
const platform::json::Record<DesktopUpdatePreferences>& desktop_update_preferences_record();
const platform::json::Enum<RuntimeProfile>& runtime_profile_enum();
const platform::json::Enum<Locale>& locale_enum();
const platform::json::Enum<DesktopUpdateCheckStatus>& update_check_status_enum();

// The file's bytes by the reading rules; the error is the reader's message
// with " at line L column C".
platform::Result<DesktopRuntimeConfig> parse_desktop_runtime_config(std::string_view bytes);
// The write form: pretty, every key, absent values as null, no final newline.
std::string write_desktop_runtime_config(const DesktopRuntimeConfig& config);

// ---- the file ----

// The application data directory; "unknown path" when it cannot be found.
platform::Result<std::filesystem::path> desktop_runtime_data_dir();

// The defaults when the file's metadata cannot be had (nothing is created);
// the operating system's error ("{} (os error {})") when it cannot be read,
// and "not a regular file: ..." for a named pipe or device (never waited on);
// "settings file is larger than ..." above kMaxDesktopRuntimeConfigBytes; the
// parse error when it is malformed.
platform::Result<DesktopRuntimeConfig> read_desktop_runtime_config_file(const std::filesystem::path& dir);
// Creates the directory with its parents (0700), then replaces the file
// atomically (0600; through a symbolic link, the file it leads to).
platform::Status save_desktop_runtime_config(const std::filesystem::path& dir, const DesktopRuntimeConfig& config);

// At start, in the one instance that runs: the directory and the file lose
// the group and other bits earlier versions gave them, and the temporary
// files of saves that were killed go.
void keep_desktop_runtime_data_private(const std::filesystem::path& dir);

// Resolves the data directory and reads the file there. Never creates anything.
platform::Result<DesktopRuntimeConfig> load_desktop_runtime_config();
platform::Result<DesktopRuntimeConfig> load_desktop_runtime_config(const std::filesystem::path& dir);

// The update sequence for every writer of the file (the
// setters here, the shortcut commands, the updater): create the directory,
// read the file (stop at an error, nothing written), apply `change` to the
// value read, save; under the process-wide settings lock from the read to
// the end of the save. Returns the settings as saved.
using SettingsChange = std::function<void(DesktopRuntimeConfig&)>;
platform::Result<DesktopRuntimeConfig> update_desktop_runtime_config(const SettingsChange& change);
platform::Result<DesktopRuntimeConfig> update_desktop_runtime_config(const std::filesystem::path& dir,
                                                                     const SettingsChange& change);
// The same, where `change` may fail (nothing written, its error returned) or
// decide that nothing needs writing (returns false: the value read is
// returned as is and the file is untouched).
using SettingsChangeIf = std::function<platform::Result<bool>(DesktopRuntimeConfig&)>;
platform::Result<DesktopRuntimeConfig> update_desktop_runtime_config_if(const std::filesystem::path& dir,
                                                                        const SettingsChangeIf& change);

// ---- the setters (the bodies of the settings commands) ----
// Each has a form on the application data directory and one on a given
// directory (for tests and callers that already resolved it).

// Normalizes the tag (never refused: what is not recognized becomes "en").
Locale normalize_locale_tag(std::string_view tag);
// Stores the locale and records it as picked (kLocalePickFileName), both
// under the settings lock.
platform::Result<Locale> set_locale_setting(std::string_view tag);
platform::Result<Locale> set_locale_setting(const std::filesystem::path& dir, std::string_view tag);

// Every writer stores `locale`, "en" until someone picks another, so the file
// cannot tell a picked "en" from the default; the shell's own record beside it
// (0600, the code of the locale last picked and a line feed) can.
inline constexpr std::string_view kLocalePickFileName = ".desktop-locale-pick";
inline constexpr std::size_t kMaxLocalePickBytes = 16;
// The stored locale when the user picked it: any other than the default "en"
// (only the locale command stores one, in this version and earlier ones), and
// "en" when the record says it was picked. None while the settings file is
// missing or cannot be read, and for an "en" nobody picked.
std::optional<Locale> picked_locale_setting();
std::optional<Locale> picked_locale_setting(const std::filesystem::path& dir);

platform::Result<RuntimeProfileState> use_local_profile_setting();
platform::Result<RuntimeProfileState> use_local_profile_setting(const std::filesystem::path& dir);

platform::Result<RuntimeProfileState> save_remote_server_setting(std::string_view url,
                                                                 std::optional<std::string_view> name);
platform::Result<RuntimeProfileState> save_remote_server_setting(const std::filesystem::path& dir,
                                                                 std::string_view url,
                                                                 std::optional<std::string_view> name);

inline constexpr std::string_view kRemoteTrayUnavailable = "Remote Runtime cannot use the local menu bar icon.";
platform::Result<ShellPreferences> set_tray_visible_setting(bool visible);
platform::Result<ShellPreferences> set_tray_visible_setting(const std::filesystem::path& dir, bool visible);

// Sets global_shortcut to null by the update sequence.
platform::Result<DesktopRuntimeConfig> clear_global_shortcut_setting();
platform::Result<DesktopRuntimeConfig> clear_global_shortcut_setting(const std::filesystem::path& dir);

// ---- remote server URL rules ----

struct ValidatedRemoteServerUrl {
    std::string base_url;        // the URL's origin
    std::string trusted_origin;  // the same text
    std::string host;            // as the URL parser serializes it
};

platform::Result<ValidatedRemoteServerUrl> validate_remote_server_url(std::string_view text);
// The server's origin when base_url passes and trusted_origin equals it.
platform::Result<std::string> validate_stored_remote_server(const RemoteServer& server);
// The server's root URL (its origin followed by "/").
platform::Result<platform::url::Url> parse_stored_remote_server(const RemoteServer& server);

}  // namespace lumovane
