/*
 * Routes a request by window label, method and address, and answers it with the icon, the page or
 * a not-found response. The page is one template, composed on first use from the HTML, style and
 * script, and then filled per request with the title and texts of the stored language. The texts
 * travel inside the page as one JSON object, so the script needs no further request for them.
 * Apart from that cached template nothing is kept between requests.
 */
#include "src/updater/update_page.h"

#include <array>

#include "assets/assets.h"
#include "context/shell_constants.h"
#include "pages/page_assets.h"
#include "platform/core/byte_span.h"
#include "platform/json/json_writer.h"
#include "src/access/page_origins.h"
#include "src/shell_pages/page_response.h"
#include "src/shell_pages/page_template.h"
#include "src/shell_pages/script_safe_json.h"
#include "src/updater/update_texts.h"

namespace lumovane {
namespace {

// The size is written out: a 28th key does not compile until it is raised, while removing a key
// without lowering it leaves an empty key at the end, which would be looked up and serialized too.
constexpr std::array<std::string_view, 27> kTextKeys = {
    "title",          "newVersion",   "restartNotice", "noNotes",     "checking",       "downloading",
    "upToDate",       "available",    "installing",    "checkFailed", "downloadFailed", "installFailed",
    "disabled",       "currentVersion", "version",     "downloaded",  "progress",       "cancel",
    "close",          "ok",           "retry",         "later",       "installRestart", "releaseNotes",
    "releaseDate",    "bridgeUnavailable", "actionFailed",
};

// Composed once, on the first call, and shared by all languages, since only the placeholders left
// for filled() depend on the locale. The reference stays valid until the process ends.
const PageTemplate& page_template() {
    static const PageTemplate tmpl(compose_page_template(page_assets::software_update_page_html,
                                                         {{"@page_style@", page_assets::software_update_style_css},
                                                          {"@page_script@", page_assets::software_update_script_js}}));
    return tmpl;
}

}  // namespace

std::span<const std::string_view> update_window_text_keys() { return kTextKeys; }

const std::string& update_window_text(Locale locale, std::string_view key) {
    return software_update_texts().text(locale, key);
}

const std::string& update_window_title(Locale locale) { return update_window_text(locale, "title"); }

std::string serialize_update_window_texts(Locale locale) {
    platform::json::Writer writer(platform::json::Style::Compact);
    writer.begin_object();
    for (std::string_view key : kTextKeys) {
        writer.key(key);
        writer.string(update_window_text(locale, key));
    }
    writer.end_object();
    return writer.take();
}

std::string render_update_page(Locale locale) {
    // The JSON lands inside a script, so it goes through script_safe_json_text before trusted()
    // wraps it.
    const std::string texts_json = script_safe_json_text(serialize_update_window_texts(locale));
    // The values are matched by position alone: their order has to follow the placeholders of the
    // page's HTML.
    return page_template().filled({locale_name(locale), update_window_title(locale),
                                   update_window_text(locale, "progress"), trusted(texts_json)});
}

UpdateRoute route_update_request(std::string_view webview_label, std::string_view method, std::string_view uri) {
    // The comparison is exact, so "HEAD" or a lower-case "get" is answered as not found, as is any
    // other window's request.
    if (webview_label != kUpdaterWindowLabel || method != "GET") return UpdateRoute::NotFound;
    auto url = platform::url::parse(uri);
    if (!url) return UpdateRoute::NotFound;
    if (is_update_page_url(*url, kUpdateIconPath)) return UpdateRoute::Icon;
    if (is_update_page_url(*url, kUpdatePagePath)) return UpdateRoute::Page;
    return UpdateRoute::NotFound;
}

platform::HttpResponse answer_update_request(std::string_view webview_label, std::string_view method,
                                             std::string_view uri) {
    platform::HttpResponse response;
    switch (route_update_request(webview_label, method, uri)) {
        case UpdateRoute::NotFound: return not_found_response();
        case UpdateRoute::Icon: {
            const auto icon = update_window_icon_png();
            response.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}};
            // The length is passed along because a PNG contains zero bytes, at which a plain C
            // string would end.
            response.body.assign(reinterpret_cast<const char*>(icon.data()), icon.size());
            return response;
        }
        case UpdateRoute::Page: {
            // Read for each page request, so a changed language shows at the next load.
            auto settings = load_desktop_runtime_config();
            response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                                {"Cache-Control", "no-store"},
                                {"Content-Security-Policy", std::string(kUpdatePageContentSecurityPolicy)}};
            response.body = render_update_page(settings ? settings->locale : Locale::En);
            return response;
        }
    }
    return not_found_response();
}

std::span<const unsigned char> update_window_icon_png() {
    return platform::byte_span(assets::app_icon_standard_png);
}

}  // namespace lumovane
