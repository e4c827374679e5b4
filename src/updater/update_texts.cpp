/*
 * Words the updater's errors in a chosen language and shapes the text and times that are stored or
 * shown. Messages come from one table, built on first use from the page's keys and the updater's
 * own, and are looked up by error kind, with the error's English message as the fallback. The
 * shaping functions trim and cut by characters, not bytes. An error without text becomes
 * kGenericUpdateFailure, a fixed English marker that the status code later recognizes and
 * translates.
 */
#include "src/updater/update_texts.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "pages/page_assets.h"
#include "platform/core/utf8.h"
#include "src/shell_pages/page_template.h"
#include "src/texts/shared_messages.h"
#include "src/updater/update_page.h"

namespace lumovane {
namespace {

// The updater's messages in the software update table, beside the page's texts.
constexpr std::array<std::string_view, 6> kMessageKeys = {
    "errorAlreadyRunning", "errorCanceled",      "errorNothingToInstall",
    "errorUpdateFailed",   "errorNewerUpdate",   "errorInstallFailed",
};

std::string_view in(std::string_view key, Locale locale) { return software_update_texts().text(locale, key); }

}  // namespace

const TextTable& software_update_texts() {
    // A function-local static: parsed once, on the first call, even when several threads arrive
    // together. Both key lists go to the parser, so a new updater message needs its key in
    // kMessageKeys as well as in the JSON.
    static const TextTable table = [] {
        const std::span<const std::string_view> page_keys = update_window_text_keys();
        std::vector<std::string_view> keys(page_keys.begin(), page_keys.end());
        keys.insert(keys.end(), kMessageKeys.begin(), kMessageKeys.end());
        return TextTable::parse_builtin(page_assets::software_update_texts_json, keys);
    }();
    return table;
}

std::string_view localized_generic_update_failure(Locale locale) { return in("errorUpdateFailed", locale); }

std::string localized_update_error_message(const platform::Error& error, Locale locale) {
    using Kind = DesktopUpdateErrorKind;
    const std::optional<Kind> kind = error.kind_as<Kind>();
    // An error of some other kind has no entry in the table and keeps its own text.
    if (!kind) return error.message;
    // A part the kind's message was made from; empty where none was kept.
    auto part = [&](std::size_t at) -> std::string_view {
        // The bounds test lets an error built without parts still be worded, with a gap in place
        // of the missing part.
        return at < error.parts.size() ? std::string_view(error.parts[at]) : std::string_view();
    };
    switch (*kind) {
    case Kind::Unavailable:
    case Kind::Failed:
        return error.message;
    // Looked up again instead of using the message, which was written in the locale of the moment
    // the error was made.
    case Kind::LocalRuntimeOnly:
        return std::string(shared_message(SharedMessage::UpdatesLocalRuntimeOnly, locale));
    case Kind::UpdaterUnavailable:
        return std::string(shared_message(SharedMessage::UpdaterUnavailable, locale));
    case Kind::AlreadyRunning:
        return std::string(in("errorAlreadyRunning", locale));
    case Kind::Canceled:
        return std::string(in("errorCanceled", locale));
    case Kind::NothingToInstall:
        return std::string(in("errorNothingToInstall", locale));
    case Kind::Changed:
        return fill_template(in("errorNewerUpdate", locale), {part(0)});
    case Kind::InstallFailed:
        // Part 0 is the version and part 1 the failure's text, which is inserted untranslated.
        return fill_template(in("errorInstallFailed", locale), {part(0), part(1)});
    }
    return error.message;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
    std::string_view kept = platform::utf8::prefix(text, max_chars);
    // Sizes are in bytes, but a prefix of equal size means nothing was cut. The ellipsis comes on
    // top of the limit: "abcdef" with a limit of 4 gives "abcd…", five characters.
    if (kept.size() == text.size()) return std::string(text);
    return std::string(kept) + "\u2026";
}

std::string first_error_line(std::string_view error_text) {
    std::string_view line = platform::utf8::trim_white_space(error_text);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The second trim removes blanks that stood before the line break: "Failed \r\nmore" is cut to
    // "Failed \r", then "Failed ", then "Failed".
    line = platform::utf8::trim_white_space(line);
    if (line.empty()) return std::string(kGenericUpdateFailure);
    return truncate_chars(line, 160);
}

std::optional<std::string> release_notes_normalize(const std::optional<std::string>& notes) {
    if (!notes) return std::nullopt;
    std::string_view trimmed = platform::utf8::trim_white_space(*notes);
    std::string text;
    text.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        // Working byte by byte can't split a character, since CR and LF never occur inside a
        // multi-byte UTF-8 sequence. "a\r\nb\rc" becomes "a\nb\nc".
        if (trimmed[i] != '\r') {
            text.push_back(trimmed[i]);
        } else if (i + 1 >= trimmed.size() || trimmed[i + 1] != '\n') {
            text.push_back('\n');  // a lone CR; a CR before LF is dropped
        }
    }
    if (text.empty()) return std::nullopt;
    // Cut after the line breaks are unified, so a CRLF counts as one character towards the limit.
    return truncate_chars(text, 16000);
}

std::optional<std::string> format_release_date(const std::optional<platform::rfc3339::DateTime>& date) {
    if (!date) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->date.year, date->date.month, date->date.day);
    return std::string(text);
}

std::string now_rfc3339() {
    using namespace std::chrono;
    auto since_epoch = system_clock::now().time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    // What is left after the whole seconds, so below one second: 5.25 s splits into 5 and
    // 250000000.
    auto nanos = duration_cast<nanoseconds>(since_epoch - seconds);
    auto text = platform::rfc3339::format_utc(seconds.count(), static_cast<uint32_t>(nanos.count()));
    // If the time can't be formatted, the start of the epoch is returned, so callers get a
    // well-formed time in either case.
    return text ? std::move(text).value() : std::string("1970-01-01T00:00:00Z");
}

}  // namespace lumovane
