#include "platform/core/stderr_line.h"

#include <unistd.h>

#include <string>

#include "platform/core/file_io.h"

namespace platform {

void write_stderr_line(std::string_view text) noexcept {
    try {
        std::string line;
        line.reserve(text.size() + 1);
        line.append(text);
        line += '\n';
        (void)file_io::write_fully(STDERR_FILENO, line);
    } catch (...) {
        // Out of memory for the line: it is lost.
    }
}

}  // namespace platform
