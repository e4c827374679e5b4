#pragma once
// Pipes for tests: one filled to its last byte.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

namespace test_support {

// Writes to the non-blocking write end `fd` until it takes nothing more:
// large pieces, then single bytes, since a pipe with a few bytes free in its
// last page would still take a short write. The bytes written, or nothing
// when a write failed for another reason than a full pipe.
inline std::optional<std::size_t> fill_pipe(int fd) {
    std::size_t filled = 0;
    for (std::size_t piece : {std::size_t{4096}, std::size_t{1}}) {
        const std::string filler(piece, 'f');
        for (ssize_t n; (n = ::write(fd, filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
        if (errno != EAGAIN) return std::nullopt;
    }
    return filled;
}

}  // namespace test_support
