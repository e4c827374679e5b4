/*
 * Gives the runtime plain strings for its environment and files, and writes status lines in full.
 */
#include "demo/runtime/process_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumovane::demo {

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

void say(int fd, const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    // write may take only part of the text, so the loop goes on from `done`; an interrupted call
    // is repeated, and other errors drop the rest silently.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A file that failed to open adds nothing to the stream, hence the empty result.
    text << in.rdbuf();
    return text.str();
}

}  // namespace lumovane::demo
