#pragma once
// Whether the data directory holds data that only the credential key can
// open, so that a lost key must not be silently replaced.

#include <filesystem>
#include <string_view>

#include "platform/core/result.h"

namespace lumovane {

platform::Result<bool> encrypted_data_exists(const std::filesystem::path& data_dir);
// Whether a regular file (by its directory entry's own type) lies directly in
// `dir` with a name beginning with `prefix`. A missing directory holds none.
platform::Result<bool> dir_has_file_with_prefix(const std::filesystem::path& dir, std::string_view prefix);
platform::Result<bool> dir_has_regular_file(const std::filesystem::path& dir);

}  // namespace lumovane
