#include "src/tray/tray_page.h"

#include "pages/page_assets.h"
#include "src/shell_pages/page_template.h"
#include "src/texts/shared_messages.h"
#include "src/tray/tray_action.h"
#include "src/tray/tray_body.h"
#include "src/tray/tray_fragments.h"
#include "src/tray/tray_texts.h"

namespace lumovane {
namespace {

const PageTemplate& page_template() {
    static const PageTemplate tmpl(compose_page_template(page_assets::tray_panel_page_html,
                                                         {{"@page_style@", page_assets::tray_panel_style_css},
                                                          {"@page_script@", page_assets::tray_panel_script_js}}));
    return tmpl;
}

}  // namespace

std::array<TrayPrimaryEntry, 2> tray_primary_entries(Locale locale) {
    return {{{tray_action_ids::kShow, tray_page_text(TrayPageText::ShowLabel, locale)},
             {tray_action_ids::kQuit, tray_page_text(TrayPageText::QuitLabel, locale)}}};
}

std::string primary_action_links(std::span<const TrayPrimaryEntry> entries, Locale locale) {
    std::string links;
    for (const auto& entry : entries) {
        // The Quit entry has no icon and its short text as title.
        const bool quit = entry.action_id == tray_action_ids::kQuit;
        const std::string_view title = quit ? tray_page_text(TrayPageText::QuitText, locale) : entry.label;
        tray_fragment(quit ? TrayFragment::QuitAction : TrayFragment::PrimaryAction)
            .append_filled(links, {entry.action_id, entry.label, title});
    }
    return links;
}

std::string render_tray_page(const TrayStatus& status, Locale locale) {
    const auto entries = tray_primary_entries(locale);
    const auto write_primary = [&](std::string& out) { out += primary_action_links(entries, locale); };
    const auto write_unavailable = [&](std::string& out) { out += render_unavailable_summary_card("", locale); };
    const auto write_body = [&](std::string& out) { out += render_tray_body(status, locale); };
    // One pass: a placeholder's text in a snapshot is never filled in.
    return page_template().filled({locale_name(locale), tray_page_text(TrayPageText::Title, locale),
                                   tray_page_text(TrayPageText::MenuLabel, locale),
                                   shared_message(SharedMessage::TrayDayUnit, locale),
                                   TemplateValue::written_by(write_primary), TemplateValue::written_by(write_body),
                                   TemplateValue::written_by(write_unavailable)});
}

std::string_view tray_window_title(Locale locale) { return tray_page_text(TrayPageText::WindowTitle, locale); }

}  // namespace lumovane
