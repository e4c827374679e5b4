#include "src/tray/tray_body.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "src/shell_pages/page_text.h"
#include "src/texts/shared_messages.h"
#include "src/tray/tray_action.h"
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

constexpr std::string_view kHeaderArrow =
    "<svg class=\"header-arrow\" viewBox=\"0 0 12 12\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.5\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\" focusable=\"false\">"
    "<path d=\"m4.5 2.5 3.5 3.5-3.5 3.5\"/></svg>";

constexpr std::string_view kActionIconOpen =
    "<svg class=\"action-svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.2\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\" focusable=\"false\">";
constexpr std::string_view kActionIconClose = "</svg>";

std::string_view action_drawing(std::string_view action_id) {
    if (action_id == ids::kOpenConnections)
        return "<path d=\"M9.5 7.25h-1a4.75 4.75 0 0 0 0 9.5h1\"/><path d=\"M14.5 16.75h1a4.75 4.75 0 0 0 0-9.5h-1\"/>"
               "<path d=\"M8.75 12h6.5\"/>";
    if (action_id == ids::kOpenProxy)
        return "<path d=\"M7 7h10\"/><path d=\"m14 4 3 3-3 3\"/><path d=\"M17 17H7\"/><path d=\"m10 14-3 3 3 3\"/>";
    if (action_id == ids::kOpenMonitor) return "<path d=\"m12 14 4-4\"/><path d=\"M3.34 19a10 10 0 1 1 17.32 0\"/>";
    return {};
}

// "{count}/{total} {label}", escaped as a whole.
std::string card_meta(std::uint64_t count, TrayWideCount total, std::string_view status_word, Locale locale) {
    std::string meta = std::to_string(count);
    meta += '/';
    meta += tray_count_decimal(total);
    meta += ' ';
    meta += tray_status_label(status_word, locale);
    std::string escaped;
    append_html_escaped(escaped, meta);
    return escaped;
}

void append_empty_note(std::string& out, std::string_view note) {
    out += "<p class=\"empty-note\">";
    out += note;
    out += "</p>";
}

// The opening of a card up to the end of its header.
void append_card_header(std::string& out, std::string_view id, std::string_view header_action, std::string_view title,
                        std::string_view meta) {
    out += "<section id=\"";
    out += id;
    out += "\" class=\"menu-card\"><a class=\"card-header\" href=\"";
    append_tray_action_href(out, header_action);
    out += "\"><h2>";
    out += title;
    out += "</h2><span class=\"card-header-trailing\"><span class=\"card-meta\">";
    out += meta;
    out += "</span>";
    out += kHeaderArrow;
    out += "</span></a>";
}

// The rows part of a card: the rows wrapped in an entry list with the
// overflow row after them, or the empty note (and no overflow row) when no
// item gets a row. The overflow row counts the runtime's overflow count and
// the rows left out of the card. `append_row` writes one row.
template <typename Item, typename AppendRow, typename OverflowText>
void append_rows_part(std::string& out, const TrayCardRows<Item>& rows, std::uint64_t overflow_count,
                      std::string_view overflow_action, OverflowText overflow_text, std::string_view empty_note,
                      AppendRow append_row) {
    if (rows.shown.empty()) {
        append_empty_note(out, empty_note);
        return;
    }
    out += "<div class=\"entry-list\">";
    for (const Item* item : rows.shown) append_row(*item);
    const TrayWideCount more = TrayWideCount{overflow_count} + rows.left_out;
    if (more > 0) out += render_overflow_row(overflow_action, overflow_text(more));
    out += "</div>";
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
    append_card_header(out, "connections", ids::kOpenConnections,
                       tray_body_text(TrayBodyText::ConnectionsTitle, locale),
                       card_meta(s.connected, total, "connected", locale));
    if (s.unknown > 0) {
        out += "<a class=\"warning-card\" href=\"";
        append_tray_action_href(out, ids::kOpenConnections);
        out += "\">";
        out += tray_status_label("unknown", locale);
        out += ": ";
        out += std::to_string(s.unknown);
        out += "</a>";
    }
    append_rows_part(
        out, rows, connections.overflow_count, ids::kConnectionsOverflow,
        [&](TrayWideCount more) { return tray_connections_overflow_text(more, locale); },
        tray_body_text(TrayBodyText::EmptyConnectionsNote, locale),
        [&](const TrayConnectionItem& item) { append_connection_row(out, item, locale); });
    out += "</section>";
}

// False (and nothing written) when no proxy is counted.
bool append_proxies_card(std::string& out, const TrayProxiesSnapshot& proxies,
                         const TrayCardRows<TrayProxyItem>& running, Locale locale) {
    const TrayProxiesSummary& s = proxies.summary;
    const TrayWideCount total = wide_sum({s.running, s.stopped, s.error, s.unknown});
    if (total == 0) return false;
    append_card_header(out, "proxies", ids::kOpenProxy, tray_body_text(TrayBodyText::ProxiesTitle, locale),
                       card_meta(s.running, total, "running", locale));
    const std::array<TrayStatusCount, 2> pairs = {{{s.error, "error"}, {s.unknown, "unknown"}}};
    for (const std::string& card : proxy_status_cards(pairs, locale)) out += card;

    append_rows_part(
        out, running, proxies.overflow_count, ids::kProxyOverflow,
        [&](TrayWideCount more) { return tray_proxies_overflow_text(more, locale); },
        tray_body_text(TrayBodyText::EmptyProxiesNote, locale),
        [&](const TrayProxyItem& item) { append_proxy_row(out, item, locale); });
    out += "</section>";
    return true;
}

}  // namespace

std::string render_action_row(std::string_view action_id, std::string_view title) {
    std::string row = "<a class=\"action-row\" href=\"";
    append_tray_action_href(row, action_id);
    row += "\">";
    row += kActionIconOpen;
    row += action_drawing(action_id);
    row += kActionIconClose;
    row += "<span class=\"action-title\">";
    append_html_escaped(row, title);
    row += "</span><span class=\"accelerator\"></span></a>";
    return row;
}

std::string render_overflow_row(std::string_view action_id, std::string_view text) {
    std::string row = "<a class=\"overflow-row\" href=\"";
    append_tray_action_href(row, action_id);
    row += "\">";
    append_html_escaped(row, text);
    row += "</a>";
    return row;
}

std::string render_action_section(std::span<const std::string_view> action_ids, Locale locale) {
    std::string section = "<section class=\"action-section\"><div class=\"action-list\">";
    for (const std::string_view id : action_ids) section += render_action_row(id, tray_action_title(id, locale));
    section += "</div></section>";
    return section;
}

std::string render_action_section(std::initializer_list<std::string_view> action_ids, Locale locale) {
    return render_action_section(std::span<const std::string_view>(action_ids.begin(), action_ids.size()), locale);
}

std::string render_unavailable_summary_card(std::string_view message, Locale locale) {
    std::string body = "<section class=\"summary-card\"><p class=\"unavailable-title\">";
    body += shared_message(SharedMessage::TrayStatusUnavailable, locale);
    body += "</p>";
    if (!message.empty()) {
        body += "<p class=\"empty-note\">";
        append_html_escaped(body, message);
        body += "</p>";
    }
    body += "</section>";
    return body;
}

std::string render_unavailable_tray_body(std::string_view message, Locale locale) {
    return render_unavailable_summary_card(message, locale) +
           render_action_section({ids::kOpenConnections, ids::kOpenProxy, ids::kOpenMonitor}, locale);
}

std::string render_tray_body(const TrayStatusSnapshot& snapshot, Locale locale) {
    const ShownRows rows = shown_rows(snapshot);
    std::string body;
    body.reserve(estimated_size(rows));
    if (const auto& warning = snapshot.runtime.fd_warning) {
        body += "<a class=\"warning-card\" href=\"";
        append_tray_action_href(body, ids::kRuntimeWarning);
        body += "\">\u26a0 ";
        body += tray_body_text(TrayBodyText::FileDescriptorLabel, locale);
        body += ": ";
        body += std::to_string(warning->open_fds);
        body += '/';
        body += std::to_string(warning->max_fds);
        body += "</a>";
    }
    append_connections_card(body, snapshot.connections, rows.connections, locale);
    if (append_proxies_card(body, snapshot.proxies, rows.proxies, locale)) {
        body += render_action_section({ids::kOpenMonitor}, locale);
    } else {
        body += render_action_section({ids::kOpenProxy, ids::kOpenMonitor}, locale);
    }
    return body;
}

std::string render_tray_body(const TrayStatus& status, Locale locale) {
    if (status.ok()) return render_tray_body(status.value(), locale);
    return render_unavailable_tray_body(status.error(), locale);
}

}  // namespace lumovane
