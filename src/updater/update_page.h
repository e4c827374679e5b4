#pragma once
// The software update window's page and scheme without any display: its
// texts in nine languages, the page itself and the answer to each request
// of the `lumovane-update` scheme. Which addresses are the window's page is
// decided in src/access.

#include <span>
#include <string>
#include <string_view>

#include "platform/core/http_response.h"
#include "platform/core/result.h"
#include "platform/url/url.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

inline constexpr std::string_view kUpdatePageContentSecurityPolicy =
    "default-src 'none'; img-src 'self' lumovane-update: http://lumovane-update.localhost; "
    "style-src 'unsafe-inline'; script-src 'unsafe-inline'";

// The page's text keys, in the order the page receives them.
std::span<const std::string_view> update_window_text_keys();
const std::string& update_window_text(Locale locale, std::string_view key);
// The window title (the page's `title` text).
const std::string& update_window_title(Locale locale);
// The texts of a locale as one compact JSON object, keys in their order.
std::string serialize_update_window_texts(Locale locale);
// The whole page of a locale.
std::string render_update_page(Locale locale);

// What a request of the scheme gets.
enum class UpdateRoute { Page, Icon, NotFound };
UpdateRoute route_update_request(std::string_view webview_label, std::string_view method, std::string_view uri);

// The answer to one request; the page is in the stored language, English
// when the settings cannot be read.
platform::HttpResponse answer_update_request(std::string_view webview_label, std::string_view method,
                                             std::string_view uri);

// The application icon the page shows: a 512 x 512 RGBA PNG.
std::span<const unsigned char> update_window_icon_png();

}  // namespace lumovane
