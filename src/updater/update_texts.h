#pragma once
// The updater's texts: the software update table (the update page's texts
// and the updater's errors in the shell's nine languages, read from
// pages/software_update/texts.json), and the small functions that shape what
// is stored and shown.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rfc3339/rfc3339.h"
#include "src/settings/runtime_config.h"
#include "src/texts/text_table.h"
#include "src/updater/update_runtime_state.h"

namespace lumovane {

// What first_error_line stores for an error without text.
inline constexpr std::string_view kGenericUpdateFailure = "Update failed";

// The page's keys (update_window_text_keys) and the error messages' keys.
const TextTable& software_update_texts();

std::string localized_update_error_message(const platform::Error& error, Locale locale);
// "Update failed" in the locale's language.
std::string_view localized_generic_update_failure(Locale locale);

// Text of at most `max_chars` Unicode scalar values stays as it is; longer
// text keeps its first `max_chars` and ends in "…".
std::string truncate_chars(std::string_view text, std::size_t max_chars);
// The trimmed first line, at most 160 characters and an ellipsis;
// "Update failed" when it is blank.
std::string first_error_line(std::string_view error_text);
// Trimmed, line breaks as LF, at most 16000 characters and an ellipsis;
// nothing when blank.
std::optional<std::string> release_notes_normalize(const std::optional<std::string>& notes);
// YYYY-MM-DD in the offset the date-time was written with.
std::optional<std::string> format_release_date(const std::optional<platform::rfc3339::DateTime>& date);
// The current UTC time as RFC 3339 text.
std::string now_rfc3339();

}  // namespace lumovane
