// Writes the desktop entry of an install: the entry in the source tree with
// the program of its Exec line (a bare name there) replaced by the installed
// program's path, quoted as the Desktop Entry rules need it.
//
//   desktop_entry_writer SOURCE_ENTRY OUTPUT PROGRAM_PATH

#include <glib.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/core/glib_ptr.h"
#include "platform/services/autostart.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "desktop_entry_writer: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: desktop_entry_writer SOURCE_ENTRY OUTPUT PROGRAM_PATH");
    const std::string_view program(argv[3]);
    if (program.empty() || program.front() != '/') return fail("the program path must be absolute: " + std::string(program));

    gchar* raw = nullptr;
    gsize length = 0;
    platform::GErrorPtr error;
    if (!g_file_get_contents(argv[1], &raw, &length, platform::GErrorOut(error)))
        return fail(platform::error_text(error));
    std::string entry = platform::take_gchar(raw);

    constexpr std::string_view kExec = "Exec=";
    std::size_t line = entry.find(std::string("\n") + std::string(kExec));
    if (line == std::string::npos) return fail(std::string(argv[1]) + " has no Exec line");
    const std::size_t start = line + 1 + kExec.size();
    const std::size_t end = entry.find_first_of(" \n", start);
    entry.replace(start, (end == std::string::npos ? entry.size() : end) - start,
                  platform::services::desktop_exec_argument(program));

    if (!g_file_set_contents(argv[2], entry.data(), static_cast<gssize>(entry.size()), platform::GErrorOut(error)))
        return fail(platform::error_text(error));
    return 0;
}
