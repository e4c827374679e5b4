/*
 * Ends the process on a fatal error and strips two variables from the environment, taking that
 * same exit when one cannot be removed.
 */
#include "src/identity/process_entry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/core/os_error.h"
#include "platform/core/stderr_line.h"

namespace lumovane {

void exit_unrecoverable(const std::string& message) {
    platform::write_stderr_line(message);
    std::fflush(stderr);
    // _Exit skips atexit handlers and static destructors, so the flush comes first.
    std::_Exit(101);
}

void remove_key_carrying_variables() {
    for (const char* name : {"LUMOVANE_CREDENTIAL_KEY", "SECRET_KEY_BASE"}) {
        if (::unsetenv(name) != 0)
            exit_unrecoverable(std::string("failed to remove ") + name +
                               " from the environment: " + platform::os_error_text(errno));
    }
}

}  // namespace lumovane
