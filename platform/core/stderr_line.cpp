#include "platform/core/stderr_line.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

void write_stderr_line(std::string_view text) noexcept {
    try {
        std::string line;
        line.reserve(text.size() + 1);
        line.append(text);
        line += '\n';
        std::string_view left = line;
        while (!left.empty()) {
            ssize_t n = ::write(STDERR_FILENO, left.data(), left.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            left.remove_prefix(static_cast<std::size_t>(n));
        }
    } catch (...) {
        // Out of memory for the line: it is lost.
    }
}

}  // namespace platform
