#pragma once
// Runs a program from the search path with argument vector semantics (no
// shell), the caller's environment, working directory and standard streams.
// Descriptors above standard error are closed in the child whatever their
// close-on-exec flag, so nothing of the caller leaks into helper programs.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/core/result.h"

namespace platform::services {

struct ChildExit {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // exit code when exited, else the signal number
    bool success() const { return exited && code == 0; }
};

// Starts argv[0] (looked up on PATH). The error is the system's text for
// the failure, for example "No such file or directory".
Result<pid_t> spawn_program(const std::vector<std::string>& argv);
// Waits for a child started by spawn_program and reaps it.
Result<ChildExit> wait_program(pid_t pid);
// spawn_program then wait_program.
Result<ChildExit> run_program(const std::vector<std::string>& argv);

}  // namespace platform::services
