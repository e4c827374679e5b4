#pragma once
// The settings tests' files: a temporary directory per test and whole-file
// reading (tests/support/files.h), and writing.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.h"

namespace lumovane::testing {

using test_support::read_file;
using test_support::TempDir;

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace lumovane::testing
