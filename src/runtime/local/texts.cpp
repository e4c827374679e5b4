/*
 * Parses decimal text into an unsigned number no larger than a limit the caller passes, testing
 * for overflow before each step.
 */
#include "src/runtime/local/texts.h"

namespace lumovane {

platform::Result<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
    if (text.empty()) return platform::make_error("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return platform::make_error("invalid digit found in string");
    // Digits are taken in order, so the first fault met decides the error.
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return platform::make_error("invalid digit found in string");
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // With max 4294967295 and value 429496729, digit 5 gives a bound of 429496729 and passes,
        // while digit 6 gives 429496728 and is refused.
        if (value > (max - digit) / 10) {
            return platform::make_error("number too large to fit in target type");
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace lumovane
