#pragma once
// The shell's localized text tables. Each is a JSON file under pages/ (its
// texts.json, compiled in): an object whose members are the nine locale
// codes, each an object of text keys to strings. A table is read once and
// then looked up by locale and key.

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

// Every table holds exactly the locale codes as its members, in the order of
// the Locale enumeration.
inline constexpr std::array<std::string_view, kLocaleCount> kPageLocaleCodes = kLocaleCodes;

class TextTable {
public:
    // Fails unless the table holds every locale and each locale holds exactly
    // the keys of `keys`, each as a string.
    static platform::Result<TextTable> parse(std::string_view json_text, std::span<const std::string_view> keys);
    // Like parse, but a broken built-in table is a programming error: the
    // process ends with a message.
    static TextTable parse_builtin(std::string_view json_text, std::span<const std::string_view> keys);
    static TextTable parse_builtin(std::string_view json_text, std::initializer_list<std::string_view> keys);

    // The text of a key given to parse; a value outside the enumeration
    // reads the English row.
    const std::string& text(Locale locale, std::string_view key) const;

private:
    std::array<std::map<std::string, std::string, std::less<>>, kLocaleCount> rows_;
};

}  // namespace lumovane
