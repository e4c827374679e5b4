#pragma once
// The tray panel's short localized texts, built in
// and read only, each table indexed by the nine locales in their fixed order.
// The day unit of online times and the titles and card heading of the panel
// are rows of the shared message table (src/texts/shared_messages.h) and are
// not repeated here.
//
// Texts with a count choose their form here: a locale's singular form, when
// it has one and its rule applies, else the plural form with the count in
// place of "{0}".

#include <cstdint>
#include <string>
#include <string_view>

#include "src/settings/runtime_config.h"

namespace lumovane {

// The tray page's own texts and the panel window's title.
enum class TrayPageText : std::uint8_t {
    Title,
    MenuLabel,
    ShowLabel,
    QuitLabel,
    QuitText,
    WindowTitle,
};
std::string_view tray_page_text(TrayPageText text, Locale locale);

// The rows of the status label table.
enum class TrayStatusLabel : std::uint8_t {
    Connected,
    Connecting,
    Reconnecting,
    Disconnected,
    Disabled,
    Running,
    Stopped,
    Unknown,
    Error,
};
std::string_view tray_status_label_text(TrayStatusLabel row, Locale locale);

// The on and off words of the clean start flag.
std::string_view tray_clean_start_word(bool on, Locale locale);

// The fixed texts of the panel body.
enum class TrayBodyText : std::uint8_t {
    FileDescriptorLabel,
    ConnectionsTitle,
    ProxiesTitle,
    EmptyConnectionsNote,
    EmptyProxiesNote,
    // Why there is no status while the local runtime, once ready, has stopped.
    RuntimeStoppedNote,
};
std::string_view tray_body_text(TrayBodyText text, Locale locale);

// A count summed from the runtime's counts, held exactly: they are taken as
// sent, so a sum may lie beyond 2^64 - 1 and must not wrap.
__extension__ typedef unsigned __int128 TrayWideCount;
std::string tray_count_decimal(TrayWideCount count);

// "Show {0} more Connections in Lumovane", .... The count of an overflow row
// may add rows left out of the panel to the runtime's own overflow count.
std::string tray_connections_overflow_text(TrayWideCount count, Locale locale);
std::string tray_proxies_overflow_text(TrayWideCount count, Locale locale);

// The accessible label of a proxy's client count ("3 connected clients")
// and the short text that the row shows ("3 clients").
std::string tray_client_count_long_text(std::uint64_t count, Locale locale);
std::string tray_client_count_short_text(std::uint64_t count, Locale locale);

}  // namespace lumovane
