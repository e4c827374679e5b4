#include "src/tray/tray_fetch.h"

#include <string>

#include "platform/http/http_client.h"
#include "src/runtime/local/local_runtime.h"
#include "src/state/app_handle.h"
#include "src/tray/tray_texts.h"

namespace lumovane {
namespace {

namespace http = platform::http;

// The client's failure in the panel's frames: "timeout: global" for the
// overall limit, "io: ..." for the socket, else the client's own words.
std::string client_error_text(const http::Exchange::Failure& failure) {
    switch (failure.kind) {
        case http::ErrorKind::timeout: return "timeout: global";
        case http::ErrorKind::connect: return "io: " + failure.detail;
        default: return std::string(http::error_kind_name(failure.kind)) + ": " + failure.detail;
    }
}

}  // namespace

platform::Result<TrayStatusSnapshot> fetch_local_tray_status(AppState& state) {
    auto token = startup_token(state);
    if (!token) return platform::make_error("desktop startup token unavailable");
    auto url = TRY(local_runtime_url(state));
    TRY_STATUS(url.set_pathname(kTrayStatusPath));

    http::RequestOptions options;
    options.total_timeout = kTrayStatusTimeout;
    options.max_redirects = 0;
    options.headers.emplace_back(std::string(kDesktopTokenHeader), *token);
    http::Exchange exchange = http::perform_get(url.href(), options);

    if (!exchange.head_received) {
        const auto failure = exchange.failure.value_or(http::Exchange::Failure{http::ErrorKind::transfer, "no answer"});
        return platform::make_error("local tray status request failed: " + client_error_text(failure));
    }
    const long status = exchange.response.status;
    if (status >= 400 && status <= 599)
        return platform::make_error("local tray status request failed: http status: " + std::to_string(status));
    if (status != 200) {
        std::string_view reason = http::reason_phrase(status);
        return platform::make_error("local tray status returned HTTP " + std::to_string(status) + " " +
                                    std::string(reason.empty() ? "<unknown status code>" : reason));
    }
    // The head was fine but the body could not be had (too large, cut off).
    if (exchange.failure) return platform::make_error(client_error_text(*exchange.failure));
    auto snapshot = parse_tray_status_snapshot(exchange.response.body);
    if (!snapshot) return platform::make_error("json: " + snapshot.error());
    return snapshot;
}

TrayStatus load_tray_status(AppState& state, const platform::Result<DesktopRuntimeConfig>& settings) {
    if (settings && settings->active_profile == RuntimeProfile::Remote)
        return platform::make_error("Tray is disabled in Remote Runtime.");
    // A runtime that stopped after a good start took its token with it; the
    // panel says so in the user's words rather than naming the token.
    if (!startup_token(state)) {
        if (auto failure = startup_failure(state); failure && failure->runtime_stopped)
            return platform::make_error(std::string(
                tray_body_text(TrayBodyText::RuntimeStoppedNote, settings ? settings->locale : Locale::En)));
    }
    return fetch_local_tray_status(state);
}

TrayStatus load_tray_status(const platform::shell::AppHandle& app) {
    return load_tray_status(app_state(app), load_desktop_runtime_config());
}

}  // namespace lumovane
