// Unpacks arbitrary bytes as an update package into a fresh folder, under
// small caps so that each run stays quick. Whatever the archive says,
// nothing may appear beside that folder, a file planted beside it stays as
// it was, every symbolic link inside resolves inside, and what the caps
// allow is never exceeded.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "src/updater/package_extract.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

constexpr lumovane::PackageExtractLimits kLimits{1 << 20, 256, 16};
constexpr std::string_view kPlanted = "planted beside the package";

// base/ holds the package folder and a planted file; made once per process
// and removed when it exits.
const fs::path& base() {
    static const test_support::TempDir dir("lumovane-fuzz-extract");
    static const bool planted = [] {
        check(!dir.path().empty());
        std::ofstream(dir.path() / "planted") << kPlanted;
        return true;
    }();
    (void)planted;
    return dir.path();
}

// The folder a symbolic link's target names, read as the path resolution
// would from the link's own folder, stays within `root`.
bool resolves_inside(const fs::path& root, const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error) return false;
    if (target.is_absolute()) return false;
    const fs::path resolved = (link.parent_path() / target).lexically_normal();
    const fs::path relative = resolved.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path dir = base() / "package";
    std::error_code made;
    fs::create_directory(dir, made);
    check(!made);
    (void)lumovane::extract_update_package(std::string_view(reinterpret_cast<const char*>(data), size), dir, kLimits);

    std::size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(base())) {
        (void)entry;
        ++beside;
    }
    check(beside == 2);
    check(test_support::read_file(base() / "planted") == kPlanted);

    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::set<ino_t> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        ++entries;
        struct stat info {};
        check(::lstat(it->path().c_str(), &info) == 0);
        check(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode));
        check((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
        if (S_ISLNK(info.st_mode)) check(resolves_inside(dir, it->path()));
        // A hard link shares its file's bytes.
        if (S_ISREG(info.st_mode) && files.insert(info.st_ino).second) bytes += static_cast<std::uint64_t>(info.st_size);
    }
    check(!error);
    // Folders made on the way to a deep entry are not entries of the
    // archive, so they may add to the count: at most a depth's worth each.
    check(entries <= kLimits.max_entries * kLimits.max_depth);
    check(bytes <= kLimits.max_total_bytes);
    fs::remove_all(dir, error);
    check(!error);
    return 0;
}
