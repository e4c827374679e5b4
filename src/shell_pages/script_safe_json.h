#pragma once
// The script-safe JSON writer: how outside text reaches a page, as one JSON
// object placed in an inline script and set with textContent.

#include <string>
#include <string_view>

#include "platform/json/json_value.h"

namespace lumovane {

// Compact JSON (members in ascending byte order of their keys, only what JSON
// requires escaped, invalid UTF-8 replaced by U+FFFD) with "<", ">", "&",
// U+2028 and U+2029 written as \u escapes, so it can stand inside a script
// element whatever its strings hold. Every page puts outside text through it.
std::string script_safe_json(const platform::json::Value& value);
// The same escaping for JSON text already written in a fixed member order.
std::string script_safe_json_text(std::string_view json);

}  // namespace lumovane
