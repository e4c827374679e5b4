#pragma once
// The software update window's page and scheme without any display: its
// texts in nine languages, the page itself, the addresses the window may
// load, the answer to each request of the `lumovane-update` scheme and the
// check that a command comes from the window's page.

#include <span>
#include <string>
#include <string_view>

#include "platform/core/http_response.h"
#include "platform/core/result.h"
#include "platform/shell/command.h"
#include "platform/url/url.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

inline constexpr std::string_view kUpdatePageContentSecurityPolicy =
    "default-src 'none'; img-src 'self' lumovane-update: http://lumovane-update.localhost; "
    "style-src 'unsafe-inline'; script-src 'unsafe-inline'";
inline constexpr std::string_view kUpdateWindowOnlyText =
    "Software Update actions are only available from the update window.";

// The page's text keys, in the order the page receives them.
std::span<const std::string_view> update_window_text_keys();
const std::string& update_window_text(Locale locale, std::string_view key);
// The window title (the page's `title` text).
const std::string& update_window_title(Locale locale);
// The texts of a locale as one compact JSON object, keys in their order.
std::string serialize_update_window_texts(Locale locale);
// The whole page of a locale.
std::string render_update_page(Locale locale);

// The update window's addresses: scheme lumovane-update on host localhost,
// or http on host lumovane-update.localhost (any port), the path exactly
// `path`, neither query nor fragment.
bool is_update_page_url(const platform::url::Url& url, std::string_view path);

// What a request of the scheme gets.
enum class UpdateRoute { Page, Icon, NotFound };
UpdateRoute route_update_request(std::string_view webview_label, std::string_view method, std::string_view uri);

// The answer to one request; the page is in the stored language, English
// when the settings cannot be read.
platform::HttpResponse answer_update_request(std::string_view webview_label, std::string_view method,
                                             std::string_view uri);

// The application icon the page shows: a 512 x 512 RGBA PNG.
std::span<const unsigned char> update_window_icon_png();

// The guard of the window's commands: the `desktop-updater` window on its page.
platform::Status require_update_window_origin(const platform::shell::CommandCaller& caller);

}  // namespace lumovane
