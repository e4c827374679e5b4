#pragma once
// The languages the web view's pages are told the user prefers
// (navigator.language, Accept-Language): the shell's locale once the user
// picked one, else the process locale, always as a BCP 47 tag a page's Intl
// accepts. Display-free.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/settings/runtime_config.h"

namespace lumovane {

// A POSIX locale name (language[_territory][.codeset][@modifier]) as a BCP 47
// tag: "de_DE.UTF-8" gives "de-DE", "sr_RS@latin" "sr-Latn-RS"; "C", "POSIX",
// their codeset forms, the empty name and what is no locale name give "en-US".
std::string bcp47_from_posix_locale(std::string_view name);

// The locale the process's messages follow: the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty (a name's value, or null when unset);
// empty when none is.
std::string process_message_locale(const std::function<const char*(const char*)>& environment);

// The picked locale's tag, or without one the process locale's.
std::vector<std::string> web_view_languages(std::optional<Locale> picked, std::string_view process_locale);

// web_view_languages of the picked locale (picked_locale_setting) and the
// environment as they are now.
std::vector<std::string> current_web_view_languages();

}  // namespace lumovane
