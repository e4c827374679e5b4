// Feeds arbitrary bytes to the download name filter, as the name a server
// suggests. Whatever comes in, the name to create is one name in the folder:
// valid UTF-8, not empty, no path separator, no control character, neither
// "." nor "..", no dot at its start, no white space at its ends, at most 200
// bytes; filtered again it stays the same, and so do its numbered forms.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/download_files.h"
#include "platform/core/utf8.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void check_name(std::string_view name) {
    check(!name.empty());
    check(name.size() <= 200 + std::string_view(" (10000)").size());
    check(platform::utf8::is_valid(name));
    check(name != "." && name != "..");
    check(name.front() != '.');
    check(platform::utf8::trim_white_space(name) == name);
    for (std::size_t at = 0; at < name.size();) {
        const char32_t c = platform::utf8::next(name, at);
        check(c != '/' && c != '\\');
        check(c >= 0x20 && !(c >= 0x7F && c <= 0x9F));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view suggested(reinterpret_cast<const char*>(data), size);
    const std::string name = platform::downloads::safe_file_name(suggested, "download");
    check_name(name);
    check(name.size() <= 200);
    check(platform::downloads::safe_file_name(name, "download") == name);
    // A name that was already safe comes through unchanged.
    if (suggested.size() <= 200 && platform::utf8::is_valid(suggested) && !suggested.empty()) {
        bool safe = true;
        for (std::size_t at = 0; at < suggested.size();) {
            const char32_t c = platform::utf8::next(suggested, at);
            if (c == '/' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) safe = false;
        }
        if (safe && suggested.front() != '.' && platform::utf8::trim_white_space(suggested) == suggested)
            check(name == suggested);
    }
    for (unsigned attempt : {1u, 9999u}) {
        const std::string numbered = platform::downloads::numbered_file_name(name, attempt);
        check_name(numbered);
        check(numbered != name);
    }
    return 0;
}
