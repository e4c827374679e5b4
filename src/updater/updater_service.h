#pragma once
// The updater as the shell core reaches it: its shared state, its page's
// scheme, the update window's URL rule and the start of its background loop.

#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/core/http_response.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"

namespace lumovane {

// One lock over the running operation, the found update, the ready-update
// information and the operation counter.
struct DesktopUpdateRuntimeState {
    std::mutex lock;
    uint64_t operation_counter = 0;  // under lock
    bool operation_running = false;  // under lock
};

// The update window's pages: "lumovane-update://localhost" or
// "http://lumovane-update.localhost" (any port) with exactly `path` and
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
