#pragma once
// Whether another process still runs, and what it holds, for tests that
// start processes.

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/files.h"

namespace test_support {

// No such process, or a zombie: one that ended and that nobody here reaps
// (a process left behind belongs to whoever adopted it).
inline bool process_gone(pid_t pid) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (status.empty()) return true;
    const auto after_name = status.rfind(')');
    return after_name != std::string::npos && status.compare(after_name + 2, 1, "Z") == 0;
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

}  // namespace test_support
