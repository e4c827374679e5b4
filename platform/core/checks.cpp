#include "platform/core/checks.h"

#include <cstdlib>
#include <string>

#include "platform/core/stderr_line.h"

namespace platform {

void fail_check(const char* rule, const char* where) noexcept {
    write_stderr_line(std::string("broken rule in ") + where + ": " + rule);
    std::abort();
}

}  // namespace platform
