#include "src/tray/tray_fragments.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "pages/page_assets.h"

namespace lumovane {
namespace {

constexpr std::size_t kFragmentCount = static_cast<std::size_t>(TrayFragment::WarningCard) + 1;

// A switch, so that a fragment without its file is a build error.
std::string_view fragment_file(TrayFragment fragment) {
    namespace assets = page_assets;
    switch (fragment) {
        case TrayFragment::ActionRow:
            return assets::tray_panel_action_row_html;
        case TrayFragment::ActionSection:
            return assets::tray_panel_action_section_html;
        case TrayFragment::Card:
            return assets::tray_panel_card_html;
        case TrayFragment::ConnectionRow:
            return assets::tray_panel_connection_row_html;
        case TrayFragment::EmptyNote:
            return assets::tray_panel_empty_note_html;
        case TrayFragment::EntryList:
            return assets::tray_panel_entry_list_html;
        case TrayFragment::OnlineMeta:
            return assets::tray_panel_online_meta_html;
        case TrayFragment::OnlineSeconds:
            return assets::tray_panel_online_seconds_html;
        case TrayFragment::OverflowRow:
            return assets::tray_panel_overflow_row_html;
        case TrayFragment::PrimaryAction:
            return assets::tray_panel_primary_action_html;
        case TrayFragment::ProxyRow:
            return assets::tray_panel_proxy_row_html;
        case TrayFragment::QuitAction:
            return assets::tray_panel_quit_action_html;
        case TrayFragment::StatusMeta:
            return assets::tray_panel_status_meta_html;
        case TrayFragment::SummaryCard:
            return assets::tray_panel_summary_card_html;
        case TrayFragment::WarningCard:
            return assets::tray_panel_warning_card_html;
    }
    return {};
}

}  // namespace

const PageTemplate& tray_fragment(TrayFragment fragment) {
    static const auto fragments = [] {
        std::array<std::optional<PageTemplate>, kFragmentCount> parsed;
        for (std::size_t at = 0; at < kFragmentCount; ++at)
            parsed[at].emplace(fragment_file(static_cast<TrayFragment>(at)));
        return parsed;
    }();
    return *fragments[static_cast<std::size_t>(fragment)];
}

}  // namespace lumovane
