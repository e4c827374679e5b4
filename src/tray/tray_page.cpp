#include "src/tray/tray_page.h"

#include <cstddef>

#include "pages/page_assets.h"
#include "src/shell_pages/page_text.h"
#include "src/texts/shared_messages.h"
#include "src/tray/tray_action.h"
#include "src/tray/tray_body.h"
#include "src/tray/tray_texts.h"

namespace lumovane {
namespace {

// The logo mark: a ring with a lit dot, as one even-odd path.
constexpr std::string_view kLogoIcon =
    "<svg class=\"action-svg\" data-icon=\"lumovane-menubar\" viewBox=\"0 0 512 512\" fill=\"currentColor\" "
    "xmlns=\"http://www.w3.org/2000/svg\" aria-hidden=\"true\" focusable=\"false\"><path fill-rule=\"evenodd\" "
    "clip-rule=\"evenodd\" d=\"M256 32a224 224 0 1 1 0 448a224 224 0 1 1 0-448zm0 64a160 160 0 1 0 0 320a160 160 "
    "0 1 0 0-320zm0 96a64 64 0 1 1 0 128a64 64 0 1 1 0-128z\"/></svg>";

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
}

const std::string& tray_script() {
    static const std::string script = compose_template(page_assets::tray_panel_script_js,
                                                       {{"@invoke_desktop@", page_assets::common_invoke_desktop_js}});
    return script;
}

}  // namespace

std::array<TrayPrimaryEntry, 2> tray_primary_entries(Locale locale) {
    return {{{tray_action_ids::kShow, tray_page_text(TrayPageText::ShowLabel, locale)},
             {tray_action_ids::kQuit, tray_page_text(TrayPageText::QuitLabel, locale)}}};
}

std::string primary_action_links(std::span<const TrayPrimaryEntry> entries, Locale locale) {
    std::string links;
    for (const auto& entry : entries) {
        const bool quit = entry.action_id == tray_action_ids::kQuit;
        links += quit ? "<a class=\"primary-action quit-action\" href=\"" : "<a class=\"primary-action\" href=\"";
        links += "/action/" + html_escape(entry.action_id);
        links += "\" aria-label=\"" + html_escape(entry.label) + "\">";
        if (!quit) links += kLogoIcon;
        links += "<span class=\"action-title\">";
        links += html_escape(quit ? tray_page_text(TrayPageText::QuitText, locale) : entry.label);
        links += "</span></a>";
    }
    return links;
}

std::string render_tray_page(const TrayStatus& status, Locale locale) {
    const auto entries = tray_primary_entries(locale);
    const std::string primary =
        "<nav class=\"primary-actions\" aria-label=\"Lumovane\">" + primary_action_links(entries, locale) + "</nav>";
    const std::string unavailable = render_unavailable_summary_card("", locale);
    std::string page(page_assets::tray_panel_page_html);
    // In this order: the style and the script are inserted before the parts
    // that carry outside text, so no placeholder word in a snapshot's text
    // is ever replaced.
    replace_all(page, "__LANG__", locale_name(locale));
    replace_all(page, "__TITLE__", tray_page_text(TrayPageText::Title, locale));
    replace_all(page, "__ARIA_LABEL__", tray_page_text(TrayPageText::MenuLabel, locale));
    replace_all(page, "__DAY_UNIT__", html_escape(shared_message(SharedMessage::TrayDayUnit, locale)));
    replace_all(page, "__STYLE__", page_assets::tray_panel_style_css);
    replace_all(page, "__SCRIPT__", tray_script());
    replace_all(page, "__PRIMARY__", primary);
    replace_all(page, "__UNAVAILABLE__", unavailable);
    replace_all(page, "__BODY__", render_tray_body(status, locale));
    return page;
}

std::string_view tray_window_title(Locale locale) { return tray_page_text(TrayPageText::WindowTitle, locale); }

}  // namespace lumovane
