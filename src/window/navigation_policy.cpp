#include "src/window/navigation_policy.h"

#include "context/shell_constants.h"
#include "context/shell_page_url.h"
#include "platform/core/stderr_line.h"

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
// What the browser is handed, as a refused opening's log line says.
constexpr std::string_view kOpenable = "an http or https address with a host and no credentials";

bool is_runtime_auth_start(const Url& url, bool runtime) { return runtime && url.path() == kDesktopAuthStartPath; }

// Schemes a page uses for its own content rather than to go somewhere.
bool is_page_content_scheme(std::string_view scheme) {
    return scheme == "about" || scheme == "data" || scheme == "blob";
}

// History never returns to the shell's pages of a start that is over (the
// runtime's page took their entries; where it could not, the step is
// refused), nor to a page of a runtime that is gone: loaded it would fail,
// and the browser would be handed the dead runtime's address.
bool refuses_history_step(const Url& url, bool runtime, const MainNavigationServices& services) {
    if (is_exact_shell_page(url, kStartupLoadingPageUrl) || is_exact_shell_page(url, kStartupErrorPageUrl)) return true;
    if (runtime || !services.was_runtime_page(url)) return false;
    platform::write_stderr_line("refused a history step to " + url.href() +
                                ": it is a page of a runtime that no longer runs");
    return true;
}

// The scheme and host only: the rest of an address may carry a token.
std::string address_for_log(const Url& url) {
    std::string out = url.scheme() + ":";
    if (url.host() && !url.host()->empty()) out += "//" + *url.host();
    return out;
}

}  // namespace

NavigationDecision decide_main_navigation(const Url& url, const NavigationSource& source,
                                          const MainNavigationServices& services) {
    if (is_shell_page_network_form(url)) return NavigationDecision::deny;
    const bool runtime = is_current_runtime_url(url, services.load_settings(), services.local_runtime_port());
    const bool internal = is_shell_main_page_url(url);
    const bool openable = platform::services::is_openable_external_url(url);
    if (source.history_step && refuses_history_step(url, runtime, services)) return NavigationDecision::deny;

    // A start page already marked falls through and loads, so the reload
    // below happens once.
    if (is_runtime_auth_start(url, runtime) && !is_desktop_auth_start_url(url)) {
        if (auto marked = mark_desktop_auth_start_url(url))
            report_failure("failed to start desktop authentication: ", services.load_url_in_main_window(*marked));
        return NavigationDecision::deny;
    }
    const bool authorize = is_allowed_authorize_url(url, services.auth_url_override());
    if (!authorize && (runtime || internal)) return NavigationDecision::allow;
    if (source.frame == FrameScope::unknown) {
        if (authorize || openable) return NavigationDecision::ask_if_main;
        if (!is_page_content_scheme(url.scheme()))
            services.log_refused_opening("not opened: " + address_for_log(url) + " is not " + std::string(kOpenable));
        return NavigationDecision::deny;
    }
    if (authorize) {
        services.start_desktop_authorization(url, failure_reporter(kAuthorizationFailed));
    } else if (openable) {
        services.open_external_url(url, failure_reporter(kExternalFailed));
    } else if (!is_page_content_scheme(url.scheme())) {
        services.log_refused_opening("not opened: the main window's page went to " + address_for_log(url) +
                                     ", which is not " + std::string(kOpenable));
    }
    return NavigationDecision::deny;
}

bool is_runtime_made_file_link(const Url& target, const Url& page, const MainNavigationServices& services) {
    const bool blob = target.scheme() == "blob";
    if (!blob && target.scheme() != "data") return false;
    const auto settings = services.load_settings();
    const auto port = services.local_runtime_port();
    if (!is_current_runtime_url(page, settings, port)) return false;
    if (!blob) return true;
    // A blob: URL's path is the URL of the page that made it.
    auto maker = platform::url::parse(target.path());
    return maker.ok() && is_current_runtime_url(*maker, settings, port);
}

NavigationDecision handle_main_new_window(const Url& url, const MainNavigationServices& services) {
    if (is_shell_page_network_form(url)) return NavigationDecision::deny;
    if (is_runtime_auth_start(url,
                              is_current_runtime_url(url, services.load_settings(), services.local_runtime_port()))) {
        // The page asked for a window, not for this load: its failure is not reported.
        if (auto marked = mark_desktop_auth_start_url(url)) (void)services.load_url_in_main_window(*marked);
    } else if (is_allowed_authorize_url(url, services.auth_url_override())) {
        services.start_desktop_authorization(url, failure_reporter(kAuthorizationFailed));
    } else {
        services.open_external_url(url, failure_reporter(kExternalFailed));
    }
    return NavigationDecision::deny;
}

}  // namespace lumovane
