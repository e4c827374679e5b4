#pragma once
// The application's directories, as the desktop defines them. Computed from
// the environment at each call, so tests can point HOME and XDG_* elsewhere.
// Without HOME the home directory is the one of the user's password entry.

#include <filesystem>
#include <string_view>

#include "platform/core/result.h"

namespace platform::dirs {

// $XDG_DATA_HOME when absolute, else $HOME/.local/share; then the identifier.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);
// $XDG_CONFIG_HOME when absolute, else $HOME/.config; then the identifier.
Result<std::filesystem::path> app_config_dir(std::string_view identifier);
// The data directory plus "logs".
Result<std::filesystem::path> app_log_dir(std::string_view identifier);
// $XDG_CONFIG_HOME when absolute, else $HOME/.config (no identifier).
Result<std::filesystem::path> user_config_dir();
// The directory that holds the real (symlink-resolved) executable.
Result<std::filesystem::path> resource_dir();
// The real path of the running executable.
Result<std::filesystem::path> current_exe();

}  // namespace platform::dirs
