#pragma once
// Whole-file reading for tests.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace test_support {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every path below `root`, relative to it; empty when `root` does not exist.
inline std::set<std::string> file_tree(const std::filesystem::path& root) {
    std::set<std::string> entries;
    if (!std::filesystem::exists(root)) return entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        entries.insert(std::filesystem::relative(entry.path(), root).string());
    return entries;
}

}  // namespace test_support
