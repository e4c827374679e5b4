#pragma once
// The standard output of a fixed shell command line, for the keyring tests
// that check the store from outside with secret-tool and gdbus.

#include <cstdio>
#include <string>

namespace lumovane {

inline std::string command_output(const std::string& command) {
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return output;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    ::pclose(pipe);
    return output;
}

}  // namespace lumovane
