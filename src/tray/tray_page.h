#pragma once
// The tray page served on lumovane-tray://localhost/: the template with its
// localized texts, the primary Show and Quit links, the status body and the
// refresh-failure block. Pure.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "context/shell_constants.h"
#include "src/settings/runtime_config.h"
#include "src/tray/tray_status.h"

namespace lumovane {

struct TrayPrimaryEntry {
    std::string_view action_id;
    std::string_view label;
};

// The two primary entries of a locale: Show, then Quit.
std::array<TrayPrimaryEntry, 2> tray_primary_entries(Locale locale);

// One link per entry, joined without separators; the Quit entry is drawn
// without icon and with the locale's short Quit text.
std::string primary_action_links(std::span<const TrayPrimaryEntry> entries, Locale locale);

// The whole page for a status and a locale.
std::string render_tray_page(const TrayStatus& status, Locale locale);

// The panel window's title of a locale.
std::string_view tray_window_title(Locale locale);

}  // namespace lumovane
