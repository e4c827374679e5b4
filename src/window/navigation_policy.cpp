#include "src/window/navigation_policy.h"
#include "context/shell_constants.h"
#include "context/shell_page_url.h"
#include "platform/core/stderr_line.h"

#include <cstdio>

#include "src/window/shell_rules.h"

namespace lumovane {
namespace {

using platform::url::Url;

void report_failure(std::string_view prefix, const platform::Status& status) {
    if (!status) platform::write_stderr_line(std::string(prefix) + status.error());
}

// The same for an outcome that arrives later.
OpenerDone failure_reporter(std::string_view prefix) {
    return [prefix](const platform::Status& status) { report_failure(prefix, status); };
}

constexpr std::string_view kAuthorizationFailed = "failed to open desktop authentication: ";
constexpr std::string_view kExternalFailed = "failed to open external URL: ";

bool is_http_scheme(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

bool is_localhost_page(const Url& url, std::string_view scheme, std::string_view path) {
    return url.scheme() == scheme && url.host() == std::optional<std::string>("localhost") && url.path() == path &&
           !url.query() && !url.fragment();
}

bool is_runtime_auth_start(const Url& url, bool runtime) { return runtime && url.path() == kDesktopAuthStartPath; }

}  // namespace

bool is_shell_main_page_url(const Url& url) {
    return is_exact_shell_page(url, kStartupLoadingPageUrl) || is_exact_shell_page(url, kStartupErrorPageUrl) ||
           is_recovery_page_url(url);
}

bool is_shell_page_network_form(const Url& url) {
    if (!is_http_scheme(url) || !url.host()) return false;
    std::string_view host = *url.host();
    if (host.ends_with('.')) host.remove_suffix(1);
    constexpr std::string_view kPrefix = "lumovane-";
    constexpr std::string_view kSuffix = ".localhost";
    return host.size() > kPrefix.size() + kSuffix.size() && host.starts_with(kPrefix) && host.ends_with(kSuffix);
}

NavigationDecision decide_main_navigation(const Url& url, FrameScope frame, const MainNavigationServices& services) {
    if (is_shell_page_network_form(url)) return NavigationDecision::deny;
    const bool runtime = is_current_runtime_url(url, services.load_settings(), services.sidecar_port());
    const bool internal = is_shell_main_page_url(url);
    if (frame == FrameScope::subframe)
        return runtime || internal ? NavigationDecision::allow : NavigationDecision::deny;

    // A start page already marked falls through and loads, so the reload
    // below happens once.
    if (is_runtime_auth_start(url, runtime) && !is_desktop_auth_start_url(url)) {
        if (auto marked = mark_desktop_auth_start_url(url))
            report_failure("failed to start desktop authentication: ", services.load_url_in_main_window(*marked));
        return NavigationDecision::deny;
    }
    if (is_allowed_authorize_url(url, services.auth_url_override())) {
        services.start_desktop_authorization(url, failure_reporter(kAuthorizationFailed));
        return NavigationDecision::deny;
    }
    if (runtime || internal) return NavigationDecision::allow;
    if (platform::services::is_openable_external_url(url))
        services.open_external_url(url, failure_reporter(kExternalFailed));
    return NavigationDecision::deny;
}

NavigationDecision decide_main_navigation(std::string_view url_text, FrameScope frame,
                                          const MainNavigationServices& services) {
    auto url = platform::url::parse(url_text);
    if (!url) return NavigationDecision::deny;
    return decide_main_navigation(*url, frame, services);
}

NavigationDecision handle_main_new_window(const Url& url, const MainNavigationServices& services) {
    if (is_shell_page_network_form(url)) return NavigationDecision::deny;
    if (is_runtime_auth_start(url, is_current_runtime_url(url, services.load_settings(), services.sidecar_port()))) {
        // The page asked for a window, not for this load: its failure is not reported.
        if (auto marked = mark_desktop_auth_start_url(url)) (void)services.load_url_in_main_window(*marked);
    } else if (is_allowed_authorize_url(url, services.auth_url_override())) {
        services.start_desktop_authorization(url, failure_reporter(kAuthorizationFailed));
    } else {
        services.open_external_url(url, failure_reporter(kExternalFailed));
    }
    return NavigationDecision::deny;
}

NavigationDecision handle_main_new_window(std::string_view url_text, const MainNavigationServices& services) {
    auto url = platform::url::parse(url_text);
    if (!url) return NavigationDecision::deny;
    return handle_main_new_window(*url, services);
}

NavigationDecision decide_update_window_navigation(const Url& url) {
    return is_localhost_page(url, "lumovane-update", kUpdatePagePath) ||
                   is_localhost_page(url, "lumovane-update", kUpdateIconPath)
               ? NavigationDecision::allow
               : NavigationDecision::deny;
}

NavigationDecision decide_update_window_navigation(std::string_view url_text) {
    auto url = platform::url::parse(url_text);
    if (!url) return NavigationDecision::deny;
    return decide_update_window_navigation(*url);
}

}  // namespace lumovane
