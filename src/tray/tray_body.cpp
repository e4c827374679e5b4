#include "src/tray/tray_body.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "src/shell_pages/page_template.h"
#include "src/texts/shared_messages.h"
#include "src/tray/tray_action.h"
#include "src/tray/tray_fragments.h"
#include "src/tray/tray_rows.h"
#include "src/tray/tray_texts.h"

namespace lumovane {
namespace {

namespace ids = tray_action_ids;

// The sum of up to five 64-bit counts, held exactly: a wrapped proxies total
// of 0 would hide the proxies card.
TrayWideCount wide_sum(std::initializer_list<std::uint64_t> counts) {
    TrayWideCount sum = 0;
    for (const std::uint64_t count : counts) sum += count;
    return sum;
}

std::string_view action_drawing(std::string_view action_id) {
    if (action_id == ids::kOpenConnections)
        return "<path d=\"M9.5 7.25h-1a4.75 4.75 0 0 0 0 9.5h1\"/><path d=\"M14.5 16.75h1a4.75 4.75 0 0 0 0-9.5h-1\"/>"
               "<path d=\"M8.75 12h6.5\"/>";
    if (action_id == ids::kOpenProxy)
        return "<path d=\"M7 7h10\"/><path d=\"m14 4 3 3-3 3\"/><path d=\"M17 17H7\"/><path d=\"m10 14-3 3 3 3\"/>";
    if (action_id == ids::kOpenMonitor) return "<path d=\"m12 14 4-4\"/><path d=\"M3.34 19a10 10 0 1 1 17.32 0\"/>";
    return {};
}

// "{count}/{total} {label}", escaped as a whole where the card inserts it.
std::string card_meta(std::uint64_t count, TrayWideCount total, std::string_view status_word, Locale locale) {
    std::string meta = std::to_string(count);
    meta += '/';
    meta += tray_count_decimal(total);
    meta += ' ';
    meta += tray_status_label(status_word, locale);
    return meta;
}

void append_warning_card(std::string& out, std::string_view action_id, std::string_view label, std::string_view count) {
    tray_fragment(TrayFragment::WarningCard).append_filled(out, {action_id, label, count});
}

void append_overflow_row(std::string& out, std::string_view action_id, std::string_view text) {
    tray_fragment(TrayFragment::OverflowRow).append_filled(out, {action_id, text});
}

void append_action_row(std::string& out, std::string_view action_id, std::string_view title) {
    tray_fragment(TrayFragment::ActionRow)
        .append_filled(out, {action_id, trusted(action_drawing(action_id)), title});
}

void append_action_section(std::string& out, std::span<const std::string_view> action_ids, Locale locale) {
    const auto write_rows = [&](std::string& rows) {
        for (const std::string_view id : action_ids) append_action_row(rows, id, tray_action_title(id, locale));
    };
    tray_fragment(TrayFragment::ActionSection).append_filled(out, {TemplateValue::written_by(write_rows)});
}

void append_action_section(std::string& out, std::initializer_list<std::string_view> action_ids, Locale locale) {
    append_action_section(out, std::span<const std::string_view>(action_ids.begin(), action_ids.size()), locale);
}

// The rows part of a card: the rows in an entry list with the overflow row
// after them, or the empty note (and no overflow row) when no item gets a
// row. The overflow row counts the runtime's overflow count and the rows left
// out of the card.
template <typename Item>
void append_rows_part(std::string& out, const TrayCardRows<Item>& rows, std::uint64_t overflow_count,
                      std::string_view overflow_action, std::string (*overflow_text)(TrayWideCount, Locale),
                      TrayBodyText empty_note, void (*append_row)(std::string&, const Item&, Locale), Locale locale) {
    if (rows.shown.empty()) {
        tray_fragment(TrayFragment::EmptyNote).append_filled(out, {tray_body_text(empty_note, locale)});
        return;
    }
    const auto write_rows = [&](std::string& list) {
        for (const Item* item : rows.shown) append_row(list, *item, locale);
        const TrayWideCount more = TrayWideCount{overflow_count} + rows.left_out;
        if (more > 0) append_overflow_row(list, overflow_action, overflow_text(more, locale));
    };
    tray_fragment(TrayFragment::EntryList).append_filled(out, {TemplateValue::written_by(write_rows)});
}

// A card with its header; `write_content` writes what follows the header.
template <typename WriteContent>
void append_card(std::string& out, std::string_view id, std::string_view header_action, std::string_view title,
                 std::string_view meta, const WriteContent& write_content) {
    tray_fragment(TrayFragment::Card)
        .append_filled(out, {id, header_action, title, meta,
                             TemplateValue::written_by(write_content)});
}

// The rows the cards show: only these are rendered, so only these get room.
struct ShownRows {
    TrayCardRows<TrayConnectionItem> connections;
    TrayCardRows<TrayProxyItem> proxies;
};

ShownRows shown_rows(const TrayStatusSnapshot& s) {
    return ShownRows{connection_card_rows(s.connections), proxy_card_rows(s.proxies)};
}

// Room for the whole body at once, so that a long list is not copied while
// it grows (rows are a few hundred bytes each). Hidden items take none: a
// runtime may list many disabled connections and stopped proxies.
std::size_t estimated_size(const ShownRows& rows) {
    return 4096 + 1024 * rows.connections.shown.size() + 768 * rows.proxies.shown.size();
}

void append_connections_card(std::string& out, const TrayConnectionsSnapshot& connections,
                             const TrayCardRows<TrayConnectionItem>& rows, Locale locale) {
    const TrayConnectionsSummary& s = connections.summary;
    const TrayWideCount total = wide_sum({s.connected, s.reconnecting, s.disconnected, s.unknown, s.disabled});
    const auto write_content = [&](std::string& content) {
        if (s.unknown > 0)
            append_warning_card(content, ids::kOpenConnections, tray_status_label("unknown", locale),
                                std::to_string(s.unknown));
        append_rows_part(content, rows, connections.overflow_count, ids::kConnectionsOverflow,
                         tray_connections_overflow_text, TrayBodyText::EmptyConnectionsNote, append_connection_row,
                         locale);
    };
    append_card(out, "connections", ids::kOpenConnections, tray_body_text(TrayBodyText::ConnectionsTitle, locale),
                card_meta(s.connected, total, "connected", locale), write_content);
}

// False (and nothing written) when no proxy is counted.
bool append_proxies_card(std::string& out, const TrayProxiesSnapshot& proxies,
                         const TrayCardRows<TrayProxyItem>& running, Locale locale) {
    const TrayProxiesSummary& s = proxies.summary;
    const TrayWideCount total = wide_sum({s.running, s.stopped, s.error, s.unknown});
    if (total == 0) return false;
    const auto write_content = [&](std::string& content) {
        const std::array<TrayStatusCount, 2> pairs = {{{s.error, "error"}, {s.unknown, "unknown"}}};
        for (const std::string& card : proxy_status_cards(pairs, locale)) content += card;
        append_rows_part(content, running, proxies.overflow_count, ids::kProxyOverflow, tray_proxies_overflow_text,
                         TrayBodyText::EmptyProxiesNote, append_proxy_row, locale);
    };
    append_card(out, "proxies", ids::kOpenProxy, tray_body_text(TrayBodyText::ProxiesTitle, locale),
                card_meta(s.running, total, "running", locale), write_content);
    return true;
}

}  // namespace

std::string render_action_row(std::string_view action_id, std::string_view title) {
    std::string row;
    append_action_row(row, action_id, title);
    return row;
}

std::string render_overflow_row(std::string_view action_id, std::string_view text) {
    std::string row;
    append_overflow_row(row, action_id, text);
    return row;
}

std::string render_action_section(std::span<const std::string_view> action_ids, Locale locale) {
    std::string section;
    append_action_section(section, action_ids, locale);
    return section;
}

std::string render_action_section(std::initializer_list<std::string_view> action_ids, Locale locale) {
    return render_action_section(std::span<const std::string_view>(action_ids.begin(), action_ids.size()), locale);
}

std::string render_unavailable_summary_card(std::string_view message, Locale locale) {
    const auto write_detail = [&](std::string& detail) {
        if (!message.empty()) tray_fragment(TrayFragment::EmptyNote).append_filled(detail, {message});
    };
    return tray_fragment(TrayFragment::SummaryCard)
        .filled(
            {shared_message(SharedMessage::TrayStatusUnavailable, locale),
             TemplateValue::written_by(write_detail)});
}

std::string render_unavailable_tray_body(std::string_view message, Locale locale) {
    std::string body = render_unavailable_summary_card(message, locale);
    append_action_section(body, {ids::kOpenConnections, ids::kOpenProxy, ids::kOpenMonitor}, locale);
    return body;
}

std::string render_tray_body(const TrayStatusSnapshot& snapshot, Locale locale) {
    const ShownRows rows = shown_rows(snapshot);
    std::string body;
    body.reserve(estimated_size(rows));
    if (const auto& warning = snapshot.runtime.fd_warning) {
        std::string label = "\u26a0 ";
        label += tray_body_text(TrayBodyText::FileDescriptorLabel, locale);
        std::string count = std::to_string(warning->open_fds);
        count += '/';
        count += std::to_string(warning->max_fds);
        append_warning_card(body, ids::kRuntimeWarning, label, count);
    }
    append_connections_card(body, snapshot.connections, rows.connections, locale);
    if (append_proxies_card(body, snapshot.proxies, rows.proxies, locale)) {
        append_action_section(body, {ids::kOpenMonitor}, locale);
    } else {
        append_action_section(body, {ids::kOpenProxy, ids::kOpenMonitor}, locale);
    }
    return body;
}

std::string render_tray_body(const TrayStatus& status, Locale locale) {
    if (status.ok()) return render_tray_body(status.value(), locale);
    return render_unavailable_tray_body(status.error(), locale);
}

}  // namespace lumovane
