#include "src/tray/tray_rows.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/core/html_escape.h"
#include "platform/core/utf8.h"
#include "src/shell_pages/page_template.h"
#include "src/texts/shared_messages.h"
#include "src/tray/tray_action.h"
#include "src/tray/tray_fragments.h"
#include "src/tray/tray_texts.h"

namespace lumovane {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kDetailSeparator = " \u00b7 ";
constexpr std::string_view kNoOnlineTime = "\u2014";
// Between the parts of a row's accessible name, so that a screen reader
// pauses between them instead of running them into one word.
constexpr std::string_view kSpokenSeparator = ", ";

// The length in bytes of the character at `i`. A byte that starts no
// well-formed sequence counts as one character of its own, so the text is
// never cut inside a well-formed character.
std::size_t char_size(std::string_view text, std::size_t i) {
    const platform::utf8::Decoded decoded = platform::utf8::decode(text, i);
    return decoded.valid ? decoded.length : 1;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += char_size(text, i)) ++count;
    return count;
}

// The byte offset of character number `n` (n ≤ the character count).
std::size_t offset_of_char(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (; n > 0 && i < text.size(); --n) i += char_size(text, i);
    return i;
}

std::string two_digits(std::uint64_t value) {
    std::string out = std::to_string(value);
    if (out.size() < 2) out.insert(0, 2 - out.size(), '0');
    return out;
}

// Status words and their rows of the label table, compared exactly.
constexpr std::array<std::pair<std::string_view, TrayStatusLabel>, 8> kLabelRows = {{
    {"connected", TrayStatusLabel::Connected},
    {"connecting", TrayStatusLabel::Connecting},
    {"reconnecting", TrayStatusLabel::Reconnecting},
    {"disconnected", TrayStatusLabel::Disconnected},
    {"disabled", TrayStatusLabel::Disabled},
    {"running", TrayStatusLabel::Running},
    {"stopped", TrayStatusLabel::Stopped},
    {"error", TrayStatusLabel::Error},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kRowClasses = {{
    {"connected", "connected"},
    {"running", "connected"},
    {"connecting", "reconnecting"},
    {"reconnecting", "reconnecting"},
    {"disconnected", "disconnected"},
    {"disabled", "disconnected"},
    {"stopped", "disconnected"},
    {"unavailable", "disconnected"},
    {"error", "error"},
}};

// The first kTrayCardRowLimit items that get a row; the rest only counted.
template <typename Item, typename Card, typename GetsRow>
TrayCardRows<Item> card_rows(const Card& card, GetsRow gets_row) {
    TrayCardRows<Item> rows;
    auto at = card.items.begin();
    for (; at != card.items.end() && rows.shown.size() < kTrayCardRowLimit; ++at) {
        if (gets_row(*at)) rows.shown.push_back(&*at);
    }
    rows.left_out = card.rows_left_out + static_cast<std::size_t>(std::count_if(at, card.items.end(), gets_row));
    return rows;
}

}  // namespace

std::string tray_action_href(std::string_view action_id) { return "/action/" + platform::html_escape(action_id); }

std::vector<const TrayConnectionItem*> visible_connection_items(std::span<const TrayConnectionItem> items) {
    std::vector<const TrayConnectionItem*> visible;
    for (const TrayConnectionItem& item : items) {
        if (connection_is_visible(item)) visible.push_back(&item);
    }
    return visible;
}

TrayCardRows<TrayConnectionItem> connection_card_rows(const TrayConnectionsSnapshot& card) {
    return card_rows<TrayConnectionItem>(card, connection_is_visible);
}

TrayCardRows<TrayProxyItem> proxy_card_rows(const TrayProxiesSnapshot& card) {
    return card_rows<TrayProxyItem>(card, proxy_is_running);
}

std::string_view tray_status_label(std::string_view status, Locale locale) {
    for (const auto& [word, row] : kLabelRows) {
        if (status == word) return tray_status_label_text(row, locale);
    }
    return tray_status_label_text(TrayStatusLabel::Unknown, locale);
}

std::string_view connection_row_class(std::string_view status) {
    for (const auto& [word, row_class] : kRowClasses) {
        if (status == word) return row_class;
    }
    return "unknown";
}

std::optional<std::string> mqtt_version_label(const std::optional<std::string>& version) {
    if (!version) return std::nullopt;
    const std::string_view trimmed = platform::utf8::trim_white_space(*version);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed == "5" || trimmed == "5.0") return std::string("v5");
    std::string label = "v";
    label += trimmed;
    return label;
}

std::string ellipsize_middle(std::string_view text, std::size_t max_chars) {
    const std::string_view trimmed = platform::utf8::trim_white_space(text);
    const std::size_t count = char_count(trimmed);
    if (count <= max_chars) return std::string(trimmed);
    if (max_chars == 0) return {};
    if (max_chars == 1) return std::string(kEllipsis);
    const std::size_t head = (max_chars - 1) / 2;
    const std::size_t tail = max_chars - 1 - head;
    std::string out(trimmed.substr(0, offset_of_char(trimmed, head)));
    out += kEllipsis;
    out += trimmed.substr(offset_of_char(trimmed, count - tail));
    return out;
}

std::string format_duration_short(std::uint64_t seconds) {
    if (seconds == 0) return "0";
    if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + "m";
    return std::to_string(seconds) + "s";
}

std::string format_online_time(std::uint64_t seconds, Locale locale) {
    const std::uint64_t days = seconds / 86400;
    const std::uint64_t rest = seconds % 86400;
    std::string clock = two_digits(rest / 3600);
    clock += ':';
    clock += two_digits(rest % 3600 / 60);
    clock += ':';
    clock += two_digits(rest % 60);
    if (seconds < 86400) return clock;
    std::string out = std::to_string(days);
    out += shared_message(SharedMessage::TrayDayUnit, locale);
    out += ' ';
    out += clock;
    return out;
}

std::string connection_detail_text(const TrayConnectionItem& item, Locale locale) {
    std::string detail;
    const auto add = [&detail](std::string_view part) {
        if (!detail.empty()) detail += kDetailSeparator;
        detail += part;
    };
    if (auto version = mqtt_version_label(item.mqtt_version)) add(*version);
    if (item.keep_alive) add("KA " + std::to_string(*item.keep_alive) + "s");
    if (item.clean_start) add(std::string("CS ") += tray_clean_start_word(*item.clean_start, locale));
    if (item.session_expiry_interval) add("SE " + format_duration_short(*item.session_expiry_interval));
    if (detail.empty()) return std::string(tray_status_label(item.status, locale));
    return detail;
}

std::string render_connection_row(const TrayConnectionItem& item, Locale locale) {
    std::string row;
    append_connection_row(row, item, locale);
    return row;
}

void append_connection_row(std::string& row, const TrayConnectionItem& item, Locale locale) {
    const std::string_view label = tray_status_label(item.status, locale);
    const std::string detail = connection_detail_text(item, locale);

    std::string title = ellipsize_middle(item.broker_name, 18);
    title += " / ";
    title += ellipsize_middle(item.client_id, 28);

    std::string tooltip = item.broker_name;
    tooltip += " / ";
    tooltip += item.client_id;
    tooltip += '\n';
    tooltip += detail;

    // Read as "broker / client, connected, 00:01:17": the parts the row
    // shows side by side; the detail line is the tooltip's (the description).
    std::string spoken = item.broker_name;
    spoken += " / ";
    spoken += item.client_id;
    spoken += kSpokenSeparator;
    spoken += label;
    if (item.status == "connected" && item.online_seconds) {
        spoken += kSpokenSeparator;
        spoken += format_online_time(*item.online_seconds, locale);
    }

    const auto write_meta = [&](std::string& meta) {
        if (item.status != "connected") {
            tray_fragment(TrayFragment::StatusMeta).append_filled(meta, {label});
            return;
        }
        const std::string seconds = item.online_seconds ? std::to_string(*item.online_seconds) : std::string();
        const auto write_seconds = [&](std::string& attribute) {
            if (item.online_seconds) tray_fragment(TrayFragment::OnlineSeconds).append_filled(attribute, {seconds});
        };
        const std::string online =
            item.online_seconds ? format_online_time(*item.online_seconds, locale) : std::string(kNoOnlineTime);
        tray_fragment(TrayFragment::OnlineMeta)
            .append_filled(meta, {label, TemplateValue::written_by(write_seconds), online});
    };
    tray_fragment(TrayFragment::ConnectionRow)
        .append_filled(row, {connection_row_class(item.status), connection_action_id(item), tooltip,
                             spoken, title, detail, TemplateValue::written_by(write_meta)});
}

std::string render_proxy_row(const TrayProxyItem& item, Locale locale) {
    std::string row;
    append_proxy_row(row, item, locale);
    return row;
}

void append_proxy_row(std::string& row, const TrayProxyItem& item, Locale locale) {
    std::string route = item.listen_address;
    route += " \u2192 ";
    route += item.upstream_address;

    std::string tooltip = item.proxy_name;
    tooltip += '\n';
    tooltip += route;

    const std::string_view running = tray_status_label_text(TrayStatusLabel::Running, locale);
    const std::string count = tray_client_count_long_text(item.client_count, locale);
    std::string spoken = item.proxy_name;
    spoken += kSpokenSeparator;
    spoken += running;
    spoken += kSpokenSeparator;
    spoken += count;

    tray_fragment(TrayFragment::ProxyRow)
        .append_filled(row,
                       {proxy_action_id(item.proxy_name), tooltip, spoken, ellipsize_middle(item.proxy_name, 34), route,
                        running, count, tray_client_count_short_text(item.client_count, locale)});
}

std::string render_proxy_status_card(std::uint64_t count, std::string_view status_word, Locale locale) {
    return tray_fragment(TrayFragment::WarningCard)
        .filled(
            {tray_action_ids::kOpenProxy, tray_status_label(status_word, locale),
             std::to_string(count)});
}

ProxyStatusCards::Iterator::Iterator(std::span<const TrayStatusCount> pairs, std::size_t at, Locale locale)
    : pairs_(pairs), at_(at), locale_(locale) {
    skip_empty();
}

void ProxyStatusCards::Iterator::skip_empty() {
    while (at_ < pairs_.size() && pairs_[at_].count == 0) ++at_;
}

std::string ProxyStatusCards::Iterator::operator*() const {
    return render_proxy_status_card(pairs_[at_].count, pairs_[at_].status_word, locale_);
}

ProxyStatusCards::Iterator& ProxyStatusCards::Iterator::operator++() {
    ++at_;
    skip_empty();
    return *this;
}

}  // namespace lumovane
