// Reads arbitrary bytes as the remembered-port record, as text and from the
// record's file. A port read is one a listener can take (1 to 65535) and is
// the record's decimal number, with at most one line feed after it; what the
// shell writes for a port reads back as that port, and the file gives what
// its text gives.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/file_io.h"
#include "src/runtime/local/launch.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Below TMPDIR, which scripts/fuzz gives each run and removes with it.
const std::filesystem::path& data_dir() {
    static const std::filesystem::path dir = [] {
        std::string pattern = std::filesystem::temp_directory_path() / "lumovane-fuzz-port-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return std::filesystem::path(pattern);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto port = lumovane::parse_remembered_local_runtime_port(text);
    if (port) {
        check(*port >= 1);
        std::string_view digits = text;
        if (digits.ends_with('\n')) digits.remove_suffix(1);
        check(!digits.empty() && digits.size() <= 5);
        unsigned long value = 0;
        for (char c : digits) {
            check(c >= '0' && c <= '9');
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        check(value == *port);
        check(lumovane::parse_remembered_local_runtime_port(std::to_string(*port) + "\n") == port);
    }

    // The record as a file: read only when small, then as its text.
    const std::filesystem::path record = data_dir() / std::string(lumovane::kLocalRuntimePortFileName);
    if (!platform::file_io::atomic_replace(record, text).ok()) std::abort();
    const auto from_file = lumovane::read_remembered_local_runtime_port(data_dir());
    check(from_file == (size <= 16 ? port : std::nullopt));
    if (port) {
        check(lumovane::remember_local_runtime_port(data_dir(), *port).ok());
        check(lumovane::read_remembered_local_runtime_port(data_dir()) == port);
    }
    return 0;
}
