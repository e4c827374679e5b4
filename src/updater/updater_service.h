#pragma once
// The updater as the shell core reaches it: its shared state, its page's
// scheme, the update window's URL rule and the start of its background loop.

#include <cstdint>
#include <string_view>

#include "platform/core/guarded.h"
#include "platform/core/http_response.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"
#include "src/updater/update_runtime_state.h"

namespace lumovane {

// The update window's pages: exactly "lumovane-update://localhost" + `path`,
// or "http://lumovane-update.localhost" (any port) with exactly `path` and
// neither query nor fragment.
bool is_update_page_url(const platform::url::Url& url, std::string_view path);

// Only the `desktop-updater` webview is served; everything else gets 404.
platform::HttpResponse serve_update_protocol(const platform::shell::AppHandle& app, std::string_view webview_label,
                                             std::string_view uri);

// Starts the background update loop when the build has a valid updater
// configuration; an invalid one is logged as a warning under the updater's
// target and starts nothing.
void install_desktop_updater(const platform::shell::AppHandle& app);

}  // namespace lumovane
