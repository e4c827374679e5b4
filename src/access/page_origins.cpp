#include "src/access/page_origins.h"

#include <string>

#include "context/shell_constants.h"
#include "context/shell_page_url.h"

namespace lumovane {
namespace {

using platform::url::Url;

bool is_http_scheme(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

}  // namespace

bool is_local_runtime_url(const Url& url, std::optional<uint16_t> port, LocalRuntimeHosts hosts) {
    if (!port || !is_http_scheme(url)) return false;
    const std::string host = url.hostname();
    if (host != "127.0.0.1" && !(hosts == LocalRuntimeHosts::AddressOrName && host == "localhost")) return false;
    return url.port_or_default() == port;
}

bool is_local_runtime_page(std::string_view window_label, std::string_view page_url, uint16_t port) {
    if (window_label != kMainWindowLabel) return false;
    auto url = platform::url::parse(page_url);
    return url.ok() && is_local_runtime_url(*url, port, LocalRuntimeHosts::AddressOrName);
}

bool is_current_runtime_url(const Url& url, const platform::Result<DesktopRuntimeConfig>& settings,
                            std::optional<uint16_t> port) {
    if (!settings || settings->active_profile == RuntimeProfile::Local) return is_local_runtime_url(url, port);
    if (!settings->remote_server) return false;
    auto origin = validate_stored_remote_server(*settings->remote_server);
    if (!origin) return false;
    return is_http_scheme(url) && url.origin() == *origin;
}

std::optional<std::string> current_runtime_origin(const platform::Result<DesktopRuntimeConfig>& settings,
                                                  std::optional<uint16_t> port) {
    if (!settings || settings->active_profile == RuntimeProfile::Local) {
        if (!port) return std::nullopt;
        return "http://127.0.0.1:" + std::to_string(*port);
    }
    if (!settings->remote_server) return std::nullopt;
    auto origin = validate_stored_remote_server(*settings->remote_server);
    if (!origin) return std::nullopt;
    return *origin;
}

bool is_recovery_page_url(const Url& url) { return is_shell_page(url, ShellPage::recovery); }

bool is_shell_main_page_url(const Url& url) {
    return is_exact_shell_page(url, kStartupLoadingPageUrl) || is_shell_page(url, ShellPage::startup_error) ||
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

bool is_tray_panel_page_url(const Url& url) { return is_shell_page(url, ShellPage::tray_panel); }

bool is_update_page_url(const Url& url, std::string_view path) {
    return is_shell_page(url, ShellPage::update_window, path);
}

NavigationDecision decide_update_window_navigation(const Url& url) {
    // Only on the window's own scheme: the network form is no page of it.
    if (is_shell_page_network_form(url)) return NavigationDecision::deny;
    return is_update_page_url(url, kUpdatePagePath) || is_update_page_url(url, kUpdateIconPath)
               ? NavigationDecision::allow
               : NavigationDecision::deny;
}

}  // namespace lumovane
