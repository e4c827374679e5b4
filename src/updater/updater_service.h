#pragma once
// The updater as the shell core reaches it: its shared state, its page's
// scheme, the update window's URL rule and the start of its background loop.

#include <cstdint>
#include <string_view>

#include "platform/core/guarded.h"
#include "platform/core/http_response.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"

namespace lumovane {

struct UpdateOperations {
    uint64_t operation_counter = 0;
    bool operation_running = false;
};

// The running operation and the operation counter, under one lock; the found
// update and the ready-update information join them with the updater.
struct DesktopUpdateRuntimeState {
    platform::Guarded<UpdateOperations> operations;
};

// The update window's pages: exactly "lumovane-update://localhost" + `path`,
// or "http://lumovane-update.localhost" (any port) with exactly `path` and
// neither query nor fragment.
bool is_update_page_url(const platform::url::Url& url, std::string_view path);

// Only the `desktop-updater` webview is served; everything else gets 404.
platform::HttpResponse serve_update_protocol(const platform::shell::AppHandle& app, std::string_view webview_label,
                                             std::string_view uri);

// Sends the cancel signal of an operation started from the update window
// that is not installing; true when one was sent.
bool cancel_update_window_operation(DesktopUpdateRuntimeState& state);

// Checks the built-in updater configuration; an invalid one is logged as a
// warning under the updater's target.
void install_desktop_updater(const platform::shell::AppHandle& app);

}  // namespace lumovane
