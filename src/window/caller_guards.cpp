/*
 * Decides from a caller's window label and page URL, and from the local runtime's port where that
 * matters, whether a command may go on. The guards keep no state. Those that accept a local page
 * share is_local_runtime_page, so a change there affects the local-window, update and recovery
 * checks together.
 */
#include "src/window/caller_guards.h"

#include <string>

#include "context/shell_constants.h"
#include "context/shell_page_url.h"
#include "platform/url/url.h"
#include "src/shell_pages/recovery_page.h"
#include "src/window/shell_rules.h"

namespace lumovane {

using platform::Status;
using platform::shell::CommandCaller;

bool is_local_runtime_page(std::string_view window_label, std::string_view page_url, uint16_t port) {
    if (window_label != kMainWindowLabel) return false;
    auto url = platform::url::parse(page_url);
    if (!url.ok() || (url->scheme() != "http" && url->scheme() != "https")) return false;
    auto host = url->hostname();
    if (host != "127.0.0.1" && host != "localhost") return false;
    return url->port_or_default() == std::optional<uint16_t>(port);
}

Status require_main_window(const CommandCaller& caller) {
    // Only the label counts here; the page shown in the window is not looked at.
    if (caller.window_label == kMainWindowLabel) return {};
    return platform::make_error(std::string(kMainWindowOnlyText));
}

Status require_local_runtime_window(const CommandCaller& caller, std::optional<uint16_t> runtime_port) {
    // Without a known port no page can count as local, so the call is refused.
    if (runtime_port && is_local_runtime_page(caller.window_label, caller.page_url, *runtime_port)) return {};
    return platform::make_error(std::string(kLocalRuntimeWindowOnlyText));
}

Status require_local_runtime_for_updates(const CommandCaller& caller, std::optional<uint16_t> runtime_port) {
    if (require_local_runtime_window(caller, runtime_port)) return {};
    return platform::make_error(std::string(kLocalRuntimeForUpdatesText));
}

Status require_credential_recovery_caller(const CommandCaller& caller, std::optional<uint16_t> runtime_port) {
    if (caller.window_label == kMainWindowLabel) {
        auto url = platform::url::parse(caller.page_url);
        // This page is accepted without a port, so recovery stays reachable when no start has
        // chosen one.
        if (url.ok() && is_exact_shell_page(*url, kStartupErrorPageUrl)) return {};
        if (runtime_port && is_local_runtime_page(caller.window_label, caller.page_url, *runtime_port)) return {};
    }
    return platform::make_error(std::string(kCredentialRecoveryCallerText));
}

Status require_recovery_page_origin(const CommandCaller& caller) {
    if (caller.window_label == kMainWindowLabel) {
        auto url = platform::url::parse(caller.page_url);
        if (url.ok() && is_recovery_page_url(*url)) return {};
    }
    return platform::make_error(std::string(kRecoveryPageOriginError));
}

}  // namespace lumovane
