// Feeds arbitrary bytes to the tray status decoder, as the local runtime's
// answer on /__desktop/tray-status. Every input must give a snapshot or an
// error text with its position, never a crash; whatever it gives, the panel
// body renders in every language as valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/utf8.h"
#include "src/tray/tray_body.h"
#include "src/tray/tray_status.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    lumovane::TrayStatus status = lumovane::parse_tray_status_snapshot(bytes);
    if (!status.ok()) {
        check(status.error().find(" at line ") != std::string::npos);
        check(status.error().find(" column ") != std::string::npos);
    }
    for (std::size_t locale = 0; locale < lumovane::kLocaleCount; ++locale) {
        const std::string body = lumovane::render_tray_body(status, static_cast<lumovane::Locale>(locale));
        check(!body.empty());
        check(platform::utf8::is_valid(body));
    }
    return 0;
}
