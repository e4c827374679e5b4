#pragma once
// The remote-runtime recovery page: shown in the main window when the
// configured remote server fails its readiness check. It names the server,
// shows the failure text and offers retry, the local runtime now, or the local
// settings, each through a shell command.

#include <optional>
#include <string>
#include <string_view>

#include "context/shell_constants.h"
#include "platform/core/http_response.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

inline constexpr std::string_view kRemoteRuntimeDefaultName = "Remote Runtime";

// What the page shows: the server's display name and base URL and the failure
// text. All three are outside text and reach the page only as script-safe JSON.
struct RecoveryPageContext {
    std::string name;
    std::string base_url;
    std::string message;
};

struct RecoveryServer {
    std::string name;
    std::string base_url;
};

// The localized "Remote server is unavailable." and "Remote Runtime is not
// configured." texts.
const std::string& remote_unavailable_message(Locale locale);
const std::string& remote_not_configured_message(Locale locale);

// The context for a page load when none was stored: the configured server
// with the unavailable message, or, with no server (or unreadable settings),
// "Remote Runtime", an empty URL and the not-configured message.
// `message_locale` is the locale of that settings load (English when it failed).
// The localized text for a server whose page sent the main window to
// `origin`, which the browser was given instead.
std::string remote_sent_away_message(Locale locale, std::string_view origin);

RecoveryPageContext fallback_recovery_context(const std::optional<RecoveryServer>& server, Locale message_locale);

// The answer of the lumovane-recovery scheme. Only the webview labelled "main"
// is served (any other gets 404 "Not found"); every request from it gets the
// page, whatever its path, query or method. `locale` is the settings' locale
// (English when they cannot be read). With no context,
// fallback_recovery_context(nullopt, locale) is shown.
platform::HttpResponse serve_recovery_protocol(std::string_view webview_label, Locale locale,
                                               const std::optional<RecoveryPageContext>& context);

class TextTable;

// The page in `locale` with the texts of `texts`, a table with the keys of
// pages/remote_recovery/texts.json (serve_recovery_protocol gives the
// built-in one). Every text the page's script uses reaches it in the one
// script-safe JSON object, beside the context.
platform::HttpResponse render_recovery_page(Locale locale, const RecoveryPageContext& context,
                                            const TextTable& texts);

}  // namespace lumovane
