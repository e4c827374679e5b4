#pragma once
// Diagnostics for standard error: each line goes out in one write, so lines
// of different threads (and of the runtime's own output) never interleave
// within a line.

#include <string_view>

namespace platform {

// Writes `text` and a newline; a failed write is dropped, there is nowhere
// else to report it.
void write_stderr_line(std::string_view text) noexcept;

}  // namespace platform
