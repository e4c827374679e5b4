#include "platform/core/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/core/os_error.h"

namespace platform::dirs {
namespace {

// HOME, else the home directory of the user's password entry (a service
// manager or a login hook may start the shell without HOME).
Result<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::filesystem::path(home);
    long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_hint > 0 ? static_cast<size_t>(size_hint) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0) return make_error("the home directory is not known (HOME is unset): " + os_error_text(rc));
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return make_error("the home directory is not known (HOME is unset and the user has no password entry)");
    return std::filesystem::path(found->pw_dir);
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
    if (ec) return make_error("cannot resolve the executable path: " + os_error_text(ec));
    return exe;
}

Result<std::filesystem::path> resource_dir() {
    auto exe = TRY(current_exe());
    return exe.parent_path();
}

}  // namespace platform::dirs
