#pragma once
// The one form in which an operating-system error reaches a text, a page or
// a log line: its description and its number, as in
// "No such file or directory (os error 2)". The same failure then reads the
// same wherever it is shown.

#include <string>
#include <system_error>

#include "platform/core/result.h"

namespace platform {

std::string os_error_text(int code);
Error os_error(int code);
// System and generic error codes take the form above; others keep their
// category's message.
std::string os_error_text(const std::error_code& error);

}  // namespace platform
