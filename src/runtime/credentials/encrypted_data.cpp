/*
 * Decides from names and entry types whether encrypted data is present, without opening the files
 * found. Three exact names are tried first, then name prefixes in the same directory, then regular
 * files in the TLS directory, and the first hit ends the search. Both directory helpers share one
 * scan, which answers no for a missing directory but passes on other errors, so an unreadable
 * directory is not taken for an empty one.
 */
#include "src/runtime/credentials/encrypted_data.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/core/os_error.h"

namespace lumovane {
namespace {

using platform::Result;
namespace fs = std::filesystem;

enum class EntryCheck { RegularFile, RegularFileWithPrefix };

Result<bool> scan_directory(const fs::path& dir, EntryCheck check, std::string_view prefix) {
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), &::closedir);
    if (!stream) {
        if (errno == ENOENT) return false;
        return platform::os_error(errno);
    }
    for (;;) {
        // readdir returns null both at the end and on failure. Only errno tells them apart, so it
        // must be cleared before each call.
        errno = 0;
        struct dirent* entry = ::readdir(stream.get());
        if (!entry) {
            if (errno != 0) return platform::os_error(errno);
            return false;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool regular = entry->d_type == DT_REG;
        // Some filesystems do not report the type in the entry. The fallback does not follow
        // links, so a link to a file counts as not regular on either route.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(stream.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return platform::os_error(errno);
            }
            regular = S_ISREG(st.st_mode);
        }
        if (!regular) continue;
        // The prefixes are ASCII, so comparing raw bytes gives the same answer
        // as comparing the name after replacing invalid UTF-8.
        if (check == EntryCheck::RegularFile || name.starts_with(prefix)) return true;
    }
}

}  // namespace

Result<bool> encrypted_data_exists(const fs::path& data_dir) {
    // Unlike the scans below, this follows links and accepts an entry of whatever type. An error
    // ignored here can still surface from the scan of the same directory.
    for (const char* name : {"connection_sets_snapshot.json", "benchmark.json", "credential_vault_key_check.json"}) {
        std::error_code unreadable;  // counts as no file, like a missing one
        if (fs::exists(data_dir / name, unreadable)) return true;
    }
    // The trailing dot keeps the exact names out: "benchmark.json.old" matches, "benchmark.json"
    // does not.
    for (std::string_view prefix :
         {"connection_sets_snapshot.json.", "benchmark.json.", "credential_vault_key_check.json.tmp-"}) {
        if (TRY(dir_has_file_with_prefix(data_dir, prefix))) return true;
    }
    // The scan does not descend, so files in subdirectories of this one do not count.
    return dir_has_regular_file(data_dir / "secrets" / "tls");
}

Result<bool> dir_has_file_with_prefix(const fs::path& dir, std::string_view prefix) {
    return scan_directory(dir, EntryCheck::RegularFileWithPrefix, prefix);
}

Result<bool> dir_has_regular_file(const fs::path& dir) { return scan_directory(dir, EntryCheck::RegularFile, {}); }

}  // namespace lumovane
