#pragma once
// Unpacking an update package (a gzip'd tar) into a directory of its own.
//
// The package is signed, but what it unpacks to must still stay inside the
// target directory whatever the archive says: absolute names, `..`, device
// files, fifos and sockets are refused; a symbolic link must be relative and
// point inside; a hard link must name an entry already unpacked. Nothing is
// ever written through a symbolic link, so a link in the archive cannot
// redirect a later entry. Permission bits are kept without set-id and
// sticky bits; owners are not.

#include <filesystem>
#include <string_view>

#include "platform/core/result.h"

namespace lumovane {

// Unpacks `package` into `dir`, an existing directory that should be empty.
// On failure `dir` may hold part of the package; the caller removes it.
platform::Status extract_update_package(std::string_view package, const std::filesystem::path& dir);

}  // namespace lumovane
