#pragma once
// The updater as the shell core reaches it: its shared state, its page's
// scheme and the start of its background loop.

#include <cstdint>
#include <string_view>

#include "platform/core/guarded.h"
#include "platform/core/http_response.h"
#include "platform/shell/app.h"
#include "platform/shell/scheme.h"
#include "src/updater/update_runtime_state.h"

namespace lumovane {

// Every request of the `lumovane-update` scheme; only the `desktop-updater`
// webview is served, everything else gets 404.
platform::HttpResponse serve_update_protocol(const platform::shell::AppHandle& app,
                                             const platform::shell::SchemeRequest& request);

// Starts the background update loop when the build has a valid updater
// configuration; an invalid one is logged as a warning under the updater's
// target and starts nothing.
void install_desktop_updater(const platform::shell::AppHandle& app);

}  // namespace lumovane
