#include "src/tray/tray_texts.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <vector>

#include "pages/page_assets.h"
#include "src/shell_pages/page_template.h"
#include "src/texts/text_table.h"

namespace lumovane {
namespace {

// The keys of each enumeration, one per value in its order.
constexpr std::array<std::string_view, 6> kPageKeys = {
    "title", "menuLabel", "showLabel", "quitLabel", "quitText", "windowTitle",
};
constexpr std::array<std::string_view, 9> kStatusKeys = {
    "statusConnected", "statusConnecting", "statusReconnecting", "statusDisconnected", "statusDisabled",
    "statusRunning",   "statusStopped",    "statusUnknown",      "statusError",
};
constexpr std::array<std::string_view, 6> kBodyKeys = {
    "fileDescriptorLabel",  "connectionsTitle", "proxiesTitle",
    "emptyConnectionsNote", "emptyProxiesNote", "runtimeStoppedNote",
};

// The keys of a text with a count: the form for other counts, for 1 and for 0.
struct CountKeys {
    std::string_view other;
    std::string_view one;
    std::string_view zero;
};
constexpr CountKeys kConnectionsOverflow = {"connectionsOverflow", "connectionsOverflowOne", "connectionsOverflowZero"};
constexpr CountKeys kProxiesOverflow = {"proxiesOverflow", "proxiesOverflowOne", "proxiesOverflowZero"};
constexpr CountKeys kClientCountLong = {"clientCountLong", "clientCountLongOne", "clientCountLongZero"};
constexpr CountKeys kClientCountShort = {"clientCountShort", "clientCountShortOne", "clientCountShortZero"};

const TextTable& texts() {
    static const TextTable table = [] {
        std::vector<std::string_view> keys;
        keys.insert(keys.end(), kPageKeys.begin(), kPageKeys.end());
        keys.insert(keys.end(), kStatusKeys.begin(), kStatusKeys.end());
        keys.insert(keys.end(), {"cleanStartOn", "cleanStartOff"});
        keys.insert(keys.end(), kBodyKeys.begin(), kBodyKeys.end());
        for (const CountKeys& count : {kConnectionsOverflow, kProxiesOverflow, kClientCountLong, kClientCountShort})
            keys.insert(keys.end(), {count.other, count.one, count.zero});
        return TextTable::parse_builtin(page_assets::tray_panel_texts_json, keys);
    }();
    return table;
}

std::string counted(const CountKeys& keys, TrayWideCount count, Locale locale) {
    const std::string_view key = count == 0 ? keys.zero : count == 1 ? keys.one : keys.other;
    return fill_template(texts().text(locale, key), {tray_count_decimal(count)});
}

}  // namespace

std::string tray_count_decimal(TrayWideCount count) {
    std::array<char, 40> digits{};
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(count % 10));
        count /= 10;
    } while (count != 0);
    return std::string(std::make_reverse_iterator(digits.begin() + static_cast<std::ptrdiff_t>(n)),
                       std::make_reverse_iterator(digits.begin()));
}

std::string_view tray_page_text(TrayPageText text, Locale locale) {
    return texts().text(locale, kPageKeys[static_cast<std::size_t>(text)]);
}

std::string_view tray_status_label_text(TrayStatusLabel row, Locale locale) {
    return texts().text(locale, kStatusKeys[static_cast<std::size_t>(row)]);
}

std::string_view tray_clean_start_word(bool on, Locale locale) {
    return texts().text(locale, on ? "cleanStartOn" : "cleanStartOff");
}

std::string_view tray_body_text(TrayBodyText text, Locale locale) {
    return texts().text(locale, kBodyKeys[static_cast<std::size_t>(text)]);
}

std::string tray_connections_overflow_text(TrayWideCount count, Locale locale) {
    return counted(kConnectionsOverflow, count, locale);
}

std::string tray_proxies_overflow_text(TrayWideCount count, Locale locale) {
    return counted(kProxiesOverflow, count, locale);
}

std::string tray_client_count_long_text(std::uint64_t count, Locale locale) {
    return counted(kClientCountLong, count, locale);
}

std::string tray_client_count_short_text(std::uint64_t count, Locale locale) {
    return counted(kClientCountShort, count, locale);
}

}  // namespace lumovane
