#include "src/window/web_languages.h"

#include <cstdlib>

#include "platform/core/ascii.h"

namespace lumovane {
namespace {

constexpr std::string_view kFallbackTag = "en-US";

bool all_of(std::string_view text, bool (*test)(char)) {
    for (char c : text)
        if (!test(c)) return false;
    return true;
}

// The script subtag or variant a glibc modifier stands for; empty for the
// ones that say nothing about the language ("euro") or are unknown.
struct ModifierTag {
    std::string_view modifier;
    std::string_view script;
    std::string_view variant;
};
constexpr ModifierTag kModifierTags[] = {
    {"latin", "Latn", ""},  {"cyrillic", "Cyrl", ""},     {"devanagari", "Deva", ""},
    {"arabic", "Arab", ""}, {"valencia", "", "valencia"},
};

}  // namespace

std::string bcp47_from_posix_locale(std::string_view name) {
    std::string_view modifier;
    if (auto at = name.find('@'); at != std::string_view::npos) {
        modifier = name.substr(at + 1);
        name = name.substr(0, at);
    }
    if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    std::string_view territory;
    if (auto separator = name.find_first_of("_-"); separator != std::string_view::npos) {
        territory = name.substr(separator + 1);
        name = name.substr(0, separator);
    }
    // "C" and "POSIX" have no language of their own, and neither has a name
    // that is not a locale name; English is what their messages are in.
    if (name.size() < 2 || name.size() > 3 || !all_of(name, platform::ascii::is_alpha))
        return std::string(kFallbackTag);
    std::string tag = platform::ascii::to_lower(name);
    std::string_view variant;
    for (const auto& known : kModifierTags) {
        if (modifier != known.modifier) continue;
        if (!known.script.empty()) tag.append("-").append(known.script);
        variant = known.variant;
    }
    if (territory.size() == 2 && all_of(territory, platform::ascii::is_alpha)) {
        tag.append("-").append(platform::ascii::to_upper(territory));
    } else if (territory.size() == 3 && all_of(territory, platform::ascii::is_digit)) {
        tag.append("-").append(territory);
    }
    if (!variant.empty()) tag.append("-").append(variant);
    return tag;
}

std::string process_message_locale(const std::function<const char*(const char*)>& environment) {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = environment(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return "";
}

std::vector<std::string> web_view_languages(std::optional<Locale> picked, std::string_view process_locale) {
    if (picked) return {std::string(locale_name(*picked))};
    return {bcp47_from_posix_locale(process_locale)};
}

std::vector<std::string> current_web_view_languages() {
    return web_view_languages(picked_locale_setting(),
                              process_message_locale([](const char* name) { return std::getenv(name); }));
}

}  // namespace lumovane
