#pragma once
// The two arguments a user expects any program to answer by itself: they
// are answered on standard output before anything else of the process
// starts, so neither the session bus nor a running instance nor the toolkit
// is ever reached. Every other argument list is the program's start.

#include <string>
#include <vector>

namespace lumovane {

// The usage that --help prints.
std::string command_line_usage();

// When the only argument after the program path is "--help" or
// "--version": writes the usage or "lumovane-desktop <version>" to standard
// output and gives the exit code to end with (0, or 1 when the text could
// not be written); otherwise -1 and nothing is written.
int answer_command_line(const std::vector<std::string>& arguments);

}  // namespace lumovane
