#pragma once
// The one form in which an operating-system error reaches a text, a page or
// a log line: its description and its number, as in
// "No such file or directory (os error 2)". The same failure then reads the
// same wherever it is shown.

#include <optional>
#include <string>
#include <system_error>

#include "platform/core/result.h"

namespace platform {

// An errno value, as the kind of the error os_error gives.
enum class OsErrorCode : int {};

std::string os_error_text(int code);
Error os_error(int code);
// The errno of an error made by os_error.
std::optional<int> os_error_code(const Error& error);
// System and generic error codes take the form above; others keep their
// category's message.
std::string os_error_text(const std::error_code& error);

}  // namespace platform
