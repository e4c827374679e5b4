/*
 * Turns errno values into text with description and number, and into an Error whose kind is the
 * errno itself, so callers can get the number back without parsing the message.
 */
#include "platform/core/os_error.h"

#include <cstring>

namespace platform {

std::string os_error_text(int code) {
    char buf[256];
    // The GNU strerror_r, which may return a static text instead of buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) { return make_error(static_cast<OsErrorCode>(code), os_error_text(code)); }

std::optional<int> os_error_code(const Error& error) {
    if (auto code = error.kind_as<OsErrorCode>()) return static_cast<int>(*code);
    return std::nullopt;
}

std::string os_error_text(const std::error_code& error) {
    // On Linux both categories number their errors as errno does; another category's numbers would
    // get an unrelated description.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message();
}

}  // namespace platform
