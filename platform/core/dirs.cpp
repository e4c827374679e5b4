#include "platform/core/dirs.h"

#include <cstdlib>
#include <system_error>

namespace platform::dirs {
namespace {

Result<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return make_error("the home directory is not known (HOME is unset)");
    return std::filesystem::path(home);
}

Result<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
    auto home = TRY(home_dir());
    return home / fallback;
}

}  // namespace

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
    auto base = TRY(xdg_base("XDG_DATA_HOME", ".local/share"));
    return base / std::string(identifier);
}

Result<std::filesystem::path> app_config_dir(std::string_view identifier) {
    auto base = TRY(xdg_base("XDG_CONFIG_HOME", ".config"));
    return base / std::string(identifier);
}

Result<std::filesystem::path> app_log_dir(std::string_view identifier) {
    auto data = TRY(app_data_dir(identifier));
    return data / "logs";
}

Result<std::filesystem::path> user_config_dir() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> current_exe() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("cannot resolve the executable path: " + ec.message());
    return exe;
}

Result<std::filesystem::path> resource_dir() {
    auto exe = TRY(current_exe());
    return exe.parent_path();
}

}  // namespace platform::dirs
