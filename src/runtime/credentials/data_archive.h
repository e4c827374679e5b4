#pragma once
// The archive of the data directory that a credential-recovery reset moves
// aside, and its way back.

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/core/result.h"

namespace lumovane {

// Moves the data directory to a unique sibling "<name>.backup-<UTC stamp>-<32 hex>"
// and returns the archive's path. The move never replaces anything that
// appears at the chosen name meanwhile.
platform::Result<std::filesystem::path> archive_app_data_dir(const std::filesystem::path& data_dir);
platform::Result<std::filesystem::path> archive_app_data_dir(const std::filesystem::path& data_dir,
                                                             std::chrono::system_clock::time_point now);
// Moves an archive back; refuses when something exists at the data path again.
platform::Status restore_app_data_dir(const std::filesystem::path& archive, const std::filesystem::path& data_dir);

// "20261214T040336Z".
std::string archive_time_stamp(std::chrono::system_clock::time_point now);

}  // namespace lumovane
