#pragma once
// What the demo runtime reads from its environment and files, and the lines
// it writes to its descriptors.

#include <string>

namespace lumovane::demo {

// The variable's value; `fallback` when it is not set.
std::string env_or(const char* name, const char* fallback = "");

// Writes `line` and a line feed to `fd`, all of it unless the descriptor fails.
void say(int fd, const std::string& line);

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace lumovane::demo
