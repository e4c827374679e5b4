/*
 * Archives the app data directory by renaming it to a sibling path, and restores it by renaming it
 * back, so no file content is copied. Archiving checks the path, splits it into parent and name,
 * then tries random names until one rename succeeds. Restoring is a single rename after an early
 * existence check. In both directions the no-replace rename has the final say, because the checks
 * before it can be out of date by the time it runs.
 */
#include "src/runtime/credentials/data_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>

#include "platform/core/os_error.h"
#include "platform/core/random_hex.h"

namespace lumovane {
namespace {

using platform::make_error;
using platform::Result;
using platform::Status;
namespace fs = std::filesystem;

// The path without trailing separators (a root stays a root).
fs::path without_trailing_separators(const fs::path& path) {
    // A path ending in a separator has an empty filename(), so "/a/data/" would fail the name
    // check below. It becomes "/a/data" here.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

}  // namespace

std::string archive_time_stamp(std::chrono::system_clock::time_point now) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // The stamp has whole seconds only, so two archives made within one second share it and differ
    // just in their random suffix.
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &utc);
    return text.data();
}

Result<fs::path> archive_app_data_dir(const fs::path& data_dir) {
    return archive_app_data_dir(data_dir, std::chrono::system_clock::now());
}

Result<fs::path> archive_app_data_dir(const fs::path& data_dir, std::chrono::system_clock::time_point now) {
    const std::string stamp = archive_time_stamp(now);
    struct stat st;
    // A missing data directory is an error here, not an empty success.
    if (::lstat(data_dir.c_str(), &st) != 0) return platform::os_error(errno);
    if (!S_ISDIR(st.st_mode)) return make_error("Lumovane app data path is not a directory");

    const fs::path source = without_trailing_separators(data_dir);
    if (source.native() == "/" || !source.has_relative_path()) {
        return make_error("Lumovane app data directory has no parent");
    }
    const fs::path name = source.filename();
    // "/a/.." can pass the directory check, but its last part does not name the directory to be
    // moved, so no sibling name can be built from it.
    if (name.empty() || name == "." || name == "..") {
        return make_error("Lumovane app data directory has no name");
    }
    // For a bare relative name the parent is empty, and the archive name is then relative to the
    // working directory too.
    const fs::path parent = source.parent_path();

    // Only a name that is already taken leads to another try, each with a fresh suffix. Other
    // errors return at once.
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string suffix = TRY(platform::random_hex(16));
        fs::path archive = parent / (name.native() + ".backup-" + stamp + "-" + suffix);
        if (::lstat(archive.c_str(), &st) == 0) continue;
        // ENOENT alone shows that the name is free. After another error the state of the name is
        // unknown.
        if (errno != ENOENT) return platform::os_error(errno);
        // RENAME_NOREPLACE: something that appears at the name after the
        // check is never replaced; it only costs one more try.
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, archive.c_str(), RENAME_NOREPLACE) == 0) {
            return archive;
        }
        if (errno == EEXIST) continue;
        return platform::os_error(errno);
    }
    return make_error("could not allocate a unique Lumovane data backup path");
}

Status restore_app_data_dir(const fs::path& archive, const fs::path& data_dir) {
    static constexpr std::string_view kExists = "cannot restore Lumovane data because the original path exists";
    std::error_code unreadable;  // left to the rename below to report
    // This check follows links, so a dangling link looks absent here. The rename then fails with
    // EEXIST and gives the same message.
    if (fs::exists(data_dir, unreadable)) return make_error(std::string(kExists));
    // RENAME_NOREPLACE: a directory (or dangling link) that appears at the data
    // path in the meantime is never replaced by the archive.
    if (::renameat2(AT_FDCWD, archive.c_str(), AT_FDCWD, data_dir.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return make_error(std::string(kExists));
        return platform::os_error(errno);
    }
    return platform::ok_status();
}

}  // namespace lumovane
