#pragma once
// Unpacking an update package (a gzip'd tar) into a directory of its own.
//
// The package is signed, but what it unpacks to must still stay inside the
// target directory whatever the archive says: absolute names, `..`, device
// files, fifos and sockets are refused; a symbolic link must be relative and
// point inside; a hard link must name a regular file already unpacked (a
// link to a symbolic link would re-home it where it points elsewhere).
// Nothing is ever written through a symbolic link, so a link in the archive
// cannot redirect a later entry. Modes are the installed program's, not the
// archive's: folders and executables (any x bit) 0755, other files 0644;
// owners are not kept.
//
// A small package can unpack to a huge tree, so what it may unpack to is
// capped, judged from each entry's header before anything of it is written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/core/result.h"

namespace lumovane {

struct PackageExtractLimits {
    std::uint64_t max_total_bytes = 2ull * 1024 * 1024 * 1024;  // of all regular files together
    std::uint64_t max_entries = 100000;
    std::size_t max_depth = 64;  // components of an entry's name
};

// Unpacks `package` into `dir`, an existing directory that should be empty.
// On failure `dir` may hold part of the package; the caller removes it.
platform::Status extract_update_package(std::string_view package, const std::filesystem::path& dir,
                                        const PackageExtractLimits& limits = {});
// The same from a package file, read from its start.
platform::Status extract_update_package_file(int package_fd, const std::filesystem::path& dir,
                                             const PackageExtractLimits& limits = {});

}  // namespace lumovane
