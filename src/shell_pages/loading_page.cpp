#include "src/shell_pages/loading_page.h"

#include <string>

#include "pages/page_assets.h"
#include "src/shell_pages/page_response.h"
#include "src/shell_pages/page_template.h"
#include "src/texts/text_table.h"

namespace lumovane {
namespace {

const PageTemplate& loading_template() {
    static const PageTemplate tmpl(compose_template(page_assets::startup_loading_page_html,
                                                    {{"@page_style@", page_assets::startup_loading_style_css}}));
    return tmpl;
}

const TextTable& loading_texts() {
    static const TextTable table =
        TextTable::parse_builtin(page_assets::startup_loading_texts_json, {"title", "status"});
    return table;
}

}  // namespace

platform::HttpResponse serve_startup_protocol(std::string_view webview_label, Locale locale) {
    if (webview_label != kMainWindowLabel) return not_found_response();
    const TextTable& texts = loading_texts();
    return html_response(loading_template().filled({locale_name(locale), texts.text(locale, "title"),
                                                    kWindowChromeHeight, trusted(kWindowChromeMarkup),
                                                    texts.text(locale, "status")}));
}

}  // namespace lumovane
