// Feeds arbitrary bytes to the capture of the runtime's output, as what the
// runtime wrote on one stream. Checked against a model of its rule: every
// line (a carriage return before its line feed dropped, the last one kept
// without a line feed) is echoed whole and kept, cut to 512 characters, in
// the ring of the last 12; the first line that is not valid UTF-8 is one
// read error, and nothing after it is kept or echoed.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/file_io.h"
#include "platform/core/unique_fd.h"
#include "platform/core/utf8.h"
#include "src/runtime/local/output_capture.h"
#include "src/state/app_state.h"

namespace {

using platform::UniqueFd;

void check(bool condition) {
    if (!condition) std::abort();
}

UniqueFd memory_file(std::string_view bytes) {
    UniqueFd fd(::memfd_create("lumovane-fuzz", MFD_CLOEXEC));
    check(fd.valid());
    check(platform::file_io::write_all(fd.get(), bytes).ok());
    check(::lseek(fd.get(), 0, SEEK_SET) == 0);
    return fd;
}

std::string contents(const UniqueFd& fd) {
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    check(end >= 0);
    std::string text(static_cast<std::size_t>(end), '\0');
    check(::pread(fd.get(), text.data(), text.size(), 0) == end);
    return text;
}

struct Expected {
    std::vector<std::string> kept;
    std::string echo;
    std::string errors;
};

Expected model(std::string_view bytes) {
    constexpr std::string_view kPrefix = "[sidecar out] ";
    Expected expected;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t newline = bytes.find('\n', at);
        std::string_view line =
            bytes.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
        at = newline == std::string_view::npos ? bytes.size() : newline + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!platform::utf8::is_valid(line)) {
            const std::string text = "read error: stream did not contain valid UTF-8";
            expected.kept.push_back(std::string(kPrefix) + text);
            expected.errors = std::string(kPrefix) + text + "\n";
            break;
        }
        expected.kept.push_back(std::string(kPrefix) +
                                std::string(platform::utf8::prefix(line, lumovane::kLocalRuntimeOutputLineChars)));
        expected.echo += std::string(kPrefix) + std::string(line) + "\n";
    }
    if (expected.kept.size() > lumovane::kLocalRuntimeOutputLines)
        expected.kept.erase(expected.kept.begin(), expected.kept.end() - lumovane::kLocalRuntimeOutputLines);
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static lumovane::AppState* state = new lumovane::AppState();
    lumovane::clear_local_runtime_output(*state);
    UniqueFd echo = memory_file({});
    UniqueFd errors = memory_file({});
    lumovane::read_local_runtime_stream(*state, memory_file(bytes), "out", echo.get(), errors.get());

    const Expected expected = model(bytes);
    const std::vector<std::string> kept = lumovane::recent_local_runtime_output(*state);
    check(kept == expected.kept);
    for (const auto& line : kept) {
        check(platform::utf8::is_valid(line));
        check(line.find('\n') == std::string::npos);
    }
    check(contents(echo) == expected.echo);
    check(contents(errors) == expected.errors);
    return 0;
}
