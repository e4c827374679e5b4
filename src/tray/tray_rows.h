#pragma once
// Tray rows and status texts: the choice of the connections that
// get a row, the HTML of a connection row, a proxy row and a proxy status
// card, and the text functions behind them. Every function is pure; texts
// taken from an item are HTML-escaped where the templates insert them.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/settings/runtime_config.h"
#include "src/tray/tray_status.h"

namespace lumovane {

// The target of a link to an action, as the fragments write it: "/action/"
// and the escaped id.
std::string tray_action_href(std::string_view action_id);

// The items that get a row (connection_is_visible), in order.
std::vector<const TrayConnectionItem*> visible_connection_items(std::span<const TrayConnectionItem> items);

// The rows of one card: the first kTrayCardRowLimit of its items that get a
// row, in order, and how many more would have had one, those that decoding
// already left out included. A decoded card holds no more items than that,
// so only a snapshot built otherwise has rows to leave out here.
template <typename Item>
struct TrayCardRows {
    std::vector<const Item*> shown;
    std::size_t left_out = 0;
};
TrayCardRows<TrayConnectionItem> connection_card_rows(const TrayConnectionsSnapshot& card);
TrayCardRows<TrayProxyItem> proxy_card_rows(const TrayProxiesSnapshot& card);

// The label of a status word (exact comparison); any other text, "unavailable"
// included, gets the label of "unknown".
std::string_view tray_status_label(std::string_view status, Locale locale);

// The word after "status-" in a connection row's class.
std::string_view connection_row_class(std::string_view status);

// None when absent or blank after trimming; "v5" for "5" and "5.0", else "v"
// and the trimmed text.
std::optional<std::string> mqtt_version_label(const std::optional<std::string>& version);

// Trims Unicode white space, then keeps at most `max_chars` characters
// (Unicode scalar values), cutting in the middle with "…".
std::string ellipsize_middle(std::string_view text, std::size_t max_chars);

// "0", "{}h", "{}m" or "{}s": the largest whole unit.
std::string format_duration_short(std::uint64_t seconds);

// "hh:mm:ss", from one day on prefixed by the days, the day unit and a blank.
std::string format_online_time(std::uint64_t seconds, Locale locale);

// The plain (unescaped) detail line: version, keep-alive, clean start and
// session expiry joined by " · ", or the status label when none is given.
std::string connection_detail_text(const TrayConnectionItem& item, Locale locale);

std::string render_connection_row(const TrayConnectionItem& item, Locale locale);
std::string render_proxy_row(const TrayProxyItem& item, Locale locale);
// The same rows appended to `out`, for the body that joins many of them.
void append_connection_row(std::string& out, const TrayConnectionItem& item, Locale locale);
void append_proxy_row(std::string& out, const TrayProxyItem& item, Locale locale);

// One warning card "<a class="warning-card" href="/action/tray.action.open-proxy">{label}: {count}</a>".
std::string render_proxy_status_card(std::uint64_t count, std::string_view status_word, Locale locale);

struct TrayStatusCount {
    std::uint64_t count = 0;
    std::string_view status_word;
};

// A lazy sequence of cards, one for each pair whose count is above 0, in the
// order given; each card is built when the sequence is read at it. The pairs
// must outlive the sequence.
class ProxyStatusCards {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;

        std::string operator*() const;
        Iterator& operator++();
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

    private:
        friend class ProxyStatusCards;
        Iterator(std::span<const TrayStatusCount> pairs, std::size_t at, Locale locale);
        void skip_empty();
        std::span<const TrayStatusCount> pairs_;
        std::size_t at_ = 0;
        Locale locale_ = Locale::En;
    };

    ProxyStatusCards(std::span<const TrayStatusCount> pairs, Locale locale) : pairs_(pairs), locale_(locale) {}
    Iterator begin() const { return Iterator(pairs_, 0, locale_); }
    Iterator end() const { return Iterator(pairs_, pairs_.size(), locale_); }

private:
    std::span<const TrayStatusCount> pairs_;
    Locale locale_;
};

inline ProxyStatusCards proxy_status_cards(std::span<const TrayStatusCount> pairs, Locale locale) {
    return ProxyStatusCards(pairs, locale);
}

}  // namespace lumovane
