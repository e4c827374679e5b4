// Finding, reading, saving and changing desktop-runtime.json.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>

#include "context/app_identity.h"
#include "platform/core/ascii.h"
#include "platform/core/dirs.h"
#include "platform/core/file_io.h"
#include "platform/core/utf8.h"
#include "platform/core/write_hold.h"
#include "src/settings/runtime_config.h"

namespace lumovane {
namespace {

using platform::make_error;
using platform::Result;
using platform::Status;

// Held by every read-modify-write of the file from the read to the end of
// the save (and by a plain save), so that two changes in this process never
// interleave and lose one of them.
std::mutex& settings_lock() {
    static std::mutex lock;
    return lock;
}

Status save_unlocked(const std::filesystem::path& dir, const DesktopRuntimeConfig& config) {
    TRY_STATUS(platform::file_io::make_private_dir(dir));
    std::string text = write_desktop_runtime_config(config);
    // The settings are the user's alone, whatever the umask.
    platform::file_io::ReplaceOptions options;
    options.mode = 0600;
    return platform::file_io::atomic_replace(dir / std::string(kDesktopRuntimeConfigFileName), text, options);
}

}  // namespace

Result<std::filesystem::path> desktop_runtime_data_dir() {
    auto dir = platform::dirs::app_data_dir(kAppIdentifier);
    if (!dir) return make_error("unknown path");
    return std::move(dir).value();
}

void keep_desktop_runtime_data_private(const std::filesystem::path& dir) {
    namespace file_io = platform::file_io;
    const std::filesystem::path settings = dir / std::string(kDesktopRuntimeConfigFileName);
    // Earlier versions made these readable by everyone.
    file_io::keep_private(dir);
    file_io::keep_private_file(settings);
    file_io::remove_stale_temp_files(dir, file_io::default_temp_stem(settings), kStaleSettingsTempAge);
}

Result<DesktopRuntimeConfig> read_desktop_runtime_config_file(const std::filesystem::path& dir) {
    std::filesystem::path path = dir / std::string(kDesktopRuntimeConfigFileName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return DesktopRuntimeConfig{};
    auto bytes = platform::file_io::read_whole(path, kMaxDesktopRuntimeConfigBytes);
    if (!bytes.ok() && bytes.error_value().is(platform::file_io::FileIoError::too_large))
        return make_error("settings file is " + bytes.error() + ": " + path.string());
    if (!bytes.ok()) return bytes.error_value();
    return parse_desktop_runtime_config(*bytes);
}

Status save_desktop_runtime_config(const std::filesystem::path& dir, const DesktopRuntimeConfig& config) {
    auto permit = TRY(platform::permit_write(dir));
    std::lock_guard<std::mutex> guard(settings_lock());
    return save_unlocked(dir, config);
}

Result<DesktopRuntimeConfig> load_desktop_runtime_config() {
    auto dir = TRY(desktop_runtime_data_dir());
    return read_desktop_runtime_config_file(dir);
}

Result<DesktopRuntimeConfig> load_desktop_runtime_config(const std::filesystem::path& dir) {
    return read_desktop_runtime_config_file(dir);
}

namespace {

// The update sequence; `after_save` runs once the file is written, still
// under the lock, so that what it records follows the saves' order.
Result<DesktopRuntimeConfig> update_locked(const std::filesystem::path& dir, const SettingsChangeIf& change,
                                           const std::function<Status()>& after_save = {}) {
    // The permit spans the whole change, so no archive of the directory
    // starts between the read and the write.
    auto permit = TRY(platform::permit_write(dir));
    TRY_STATUS(platform::file_io::make_private_dir(dir));
    std::lock_guard<std::mutex> guard(settings_lock());
    DesktopRuntimeConfig config = TRY(read_desktop_runtime_config_file(dir));
    bool write = TRY(change(config));
    if (write) TRY_STATUS(save_unlocked(dir, config));
    if (write && after_save) TRY_STATUS(after_save());
    return config;
}

}  // namespace

Result<DesktopRuntimeConfig> update_desktop_runtime_config_if(const std::filesystem::path& dir,
                                                              const SettingsChangeIf& change) {
    return update_locked(dir, change);
}

Result<DesktopRuntimeConfig> update_desktop_runtime_config(const std::filesystem::path& dir,
                                                           const SettingsChange& change) {
    return update_desktop_runtime_config_if(dir, [&](DesktopRuntimeConfig& config) -> Result<bool> {
        change(config);
        return true;
    });
}

Result<DesktopRuntimeConfig> update_desktop_runtime_config(const SettingsChange& change) {
    auto dir = TRY(desktop_runtime_data_dir());
    return update_desktop_runtime_config(dir, change);
}

// ---- setters ----

Locale normalize_locale_tag(std::string_view tag) {
    std::string_view trimmed = platform::utf8::trim_white_space(tag);
    std::size_t cut = trimmed.find_first_of("-_");
    std::string_view language = cut == std::string_view::npos ? trimmed : trimmed.substr(0, cut);
    if (language.size() != 2) return Locale::En;
    const std::string lower = platform::ascii::to_lower(language);
    if (lower == "zh") return Locale::Zh;
    if (lower == "ja") return Locale::Ja;
    if (lower == "ko") return Locale::Ko;
    if (lower == "de") return Locale::De;
    if (lower == "es") return Locale::Es;
    if (lower == "pt") return Locale::PtBr;
    if (lower == "fr") return Locale::Fr;
    if (lower == "it") return Locale::It;
    return Locale::En;
}

Result<Locale> set_locale_setting(const std::filesystem::path& dir, std::string_view tag) {
    Locale locale = normalize_locale_tag(tag);
    const auto store = [&](DesktopRuntimeConfig& config) -> Result<bool> {
        config.locale = locale;
        return true;
    };
    // Recorded after the save: a record that is missing for a picked "en"
    // costs the web view the pick, one left over from a failed save would
    // make the default look picked.
    const auto record = [&]() -> Status {
        return platform::file_io::atomic_replace(dir / std::string(kLocalePickFileName),
                                                 std::string(locale_name(locale)) + "\n");
    };
    TRY(update_locked(dir, store, record));
    return locale;
}

std::optional<Locale> picked_locale_setting(const std::filesystem::path& dir) {
    // Loading a missing file gives the defaults, which are nobody's choice.
    struct stat info {};
    if (::stat((dir / std::string(kDesktopRuntimeConfigFileName)).c_str(), &info) != 0) return std::nullopt;
    auto config = read_desktop_runtime_config_file(dir);
    if (!config.ok()) return std::nullopt;
    if (config->locale != Locale::En) return config->locale;
    auto record = platform::file_io::read_whole(dir / std::string(kLocalePickFileName), kMaxLocalePickBytes);
    if (record.ok() && *record == std::string(locale_name(Locale::En)) + "\n") return Locale::En;
    return std::nullopt;
}

std::optional<Locale> picked_locale_setting() {
    auto dir = desktop_runtime_data_dir();
    if (!dir.ok()) return std::nullopt;
    return picked_locale_setting(dir.value());
}

Result<Locale> set_locale_setting(std::string_view tag) {
    auto dir = TRY(desktop_runtime_data_dir());
    return set_locale_setting(dir, tag);
}

Result<RuntimeProfileState> use_local_profile_setting(const std::filesystem::path& dir) {
    DesktopRuntimeConfig saved = TRY(update_desktop_runtime_config(
        dir, [](DesktopRuntimeConfig& config) { config.active_profile = RuntimeProfile::Local; }));
    return runtime_profile_state(saved);
}

Result<RuntimeProfileState> use_local_profile_setting() {
    auto dir = TRY(desktop_runtime_data_dir());
    return use_local_profile_setting(dir);
}

Result<RuntimeProfileState> save_remote_server_setting(const std::filesystem::path& dir, std::string_view url,
                                                       std::optional<std::string_view> name) {
    TRY_STATUS(platform::file_io::make_private_dir(dir));
    ValidatedRemoteServerUrl checked = TRY(validate_remote_server_url(url));
    std::string display_name;
    if (name) display_name = std::string(platform::utf8::trim_white_space(*name));
    if (display_name.empty()) display_name = checked.host;
    RemoteServer server{display_name, checked.base_url, checked.trusted_origin};
    DesktopRuntimeConfig saved = TRY(update_desktop_runtime_config(dir, [&](DesktopRuntimeConfig& config) {
        config.remote_server = server;
        config.active_profile = RuntimeProfile::Remote;
    }));
    return runtime_profile_state(saved);
}

Result<RuntimeProfileState> save_remote_server_setting(std::string_view url, std::optional<std::string_view> name) {
    auto dir = TRY(desktop_runtime_data_dir());
    return save_remote_server_setting(dir, url, name);
}

Result<ShellPreferences> set_tray_visible_setting(const std::filesystem::path& dir, bool visible) {
    DesktopRuntimeConfig saved = TRY(update_desktop_runtime_config_if(dir, [&](DesktopRuntimeConfig& config) -> Result<bool> {
        if (config.active_profile == RuntimeProfile::Remote) {
            if (visible) return make_error(std::string(kRemoteTrayUnavailable));
            return false;
        }
        config.show_tray_icon = visible;
        return true;
    }));
    return shell_preferences(saved);
}

Result<ShellPreferences> set_tray_visible_setting(bool visible) {
    auto dir = TRY(desktop_runtime_data_dir());
    return set_tray_visible_setting(dir, visible);
}

Result<DesktopRuntimeConfig> clear_global_shortcut_setting(const std::filesystem::path& dir) {
    return update_desktop_runtime_config(dir, [](DesktopRuntimeConfig& config) { config.global_shortcut.reset(); });
}

Result<DesktopRuntimeConfig> clear_global_shortcut_setting() {
    auto dir = TRY(desktop_runtime_data_dir());
    return clear_global_shortcut_setting(dir);
}

}  // namespace lumovane
