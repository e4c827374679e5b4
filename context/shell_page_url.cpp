/*
 * Decides whether a parsed URL is one of the shell's own pages and builds the URL patterns that
 * grant those pages their commands. Both answers are derived from the rows of one constant table,
 * which splits each row's URL at "://localhost" into scheme and path, so changing a row changes
 * the check and the grant together. The exact comparison at the top stands apart: it takes any
 * page URL and ignores the table.
 */
#include "context/shell_page_url.h"

#include <array>
#include <optional>

#include "context/shell_constants.h"

namespace lumovane {
namespace {

constexpr std::string_view kOwnSchemeHost = "://localhost";

// A port passes the checks of the recovery page and the update window; a
// command from either passes the policy's grant first, which admits only the
// default port.
constexpr std::array<ShellPageAddress, 4> kShellPages{{
    {.page = ShellPage::startup_error,
     .window = kMainWindowLabel,
     .url = kStartupErrorPageUrl,
     .grant = PageGrant::origin},
    {.page = ShellPage::recovery,
     .window = kMainWindowLabel,
     .url = kRecoveryPageUrl,
     .grant = PageGrant::origin,
     .network_form = true,
     .any_port = true},
    {.page = ShellPage::tray_panel,
     .window = kTrayPanelLabel,
     .url = kTrayPageUrl,
     .grant = PageGrant::page,
     .network_form = true},
    {.page = ShellPage::update_window,
     .window = kUpdaterWindowLabel,
     .url = kUpdateWindowPageUrl,
     .grant = PageGrant::page,
     .network_form = true,
     .any_port = true,
     .credentials = true},
}};

// Lookups index the table by enum value, and the scheme and path helpers cut at the marker without
// testing for npos. This check turns a reordered row or a URL lacking the marker into a build
// error.
constexpr bool every_page_in_enum_order() {
    for (std::size_t i = 0; i < kShellPages.size(); ++i) {
        if (static_cast<std::size_t>(kShellPages[i].page) != i) return false;
        if (kShellPages[i].url.find(kOwnSchemeHost) == std::string_view::npos) return false;
    }
    return true;
}
static_assert(every_page_in_enum_order(), "one address per shell page, in enum order, on its own scheme's localhost");

// "lumovane-tray" and "/" of "lumovane-tray://localhost/".
std::string_view scheme_of(const ShellPageAddress& address) {
    return address.url.substr(0, address.url.find(kOwnSchemeHost));
}
// Gives "/software-update" for the update window. The view points into a constant URL, so it stays
// valid.
std::string_view path_of(const ShellPageAddress& address) {
    return address.url.substr(address.url.find(kOwnSchemeHost) + kOwnSchemeHost.size());
}
std::string network_host(const ShellPageAddress& address) { return std::string(scheme_of(address)) + ".localhost"; }

}  // namespace

bool is_exact_shell_page(const platform::url::Url& url, std::string_view page_url) {
    if (url.port() || url.includes_credentials() || url.query() || url.fragment()) return false;
    // An unparsable page address matches nothing.
    auto page = platform::url::parse(page_url);
    if (!page.ok()) return false;
    return url.scheme() == page->scheme() && url.host() == page->host() && url.path() == page->path();
}

const ShellPageAddress& shell_page_address(ShellPage page) { return kShellPages[static_cast<std::size_t>(page)]; }

bool is_shell_page(const platform::url::Url& url, ShellPage page) {
    return is_shell_page(url, page, path_of(shell_page_address(page)));
}

bool is_shell_page(const platform::url::Url& url, ShellPage page, std::string_view path) {
    const ShellPageAddress& address = shell_page_address(page);
    if (url.path() != path || url.query() || url.fragment()) return false;
    // Port and credentials are judged separately: the recovery page may carry a port but no user
    // name, the tray panel neither.
    if ((url.port() && !address.any_port) || (url.includes_credentials() && !address.credentials)) return false;
    const std::string host = url.hostname();
    if (url.scheme() == scheme_of(address)) return host == "localhost";
    return address.network_form && url.scheme() == "http" && host == network_host(address);
}

std::vector<std::string> shell_page_grant_patterns(ShellPage page) {
    const ShellPageAddress& address = shell_page_address(page);
    const std::string own = std::string(scheme_of(address)) + std::string(kOwnSchemeHost);
    const std::string network = "http://" + network_host(address);
    if (address.grant == PageGrant::page) {
        const std::string path(path_of(address));
        return {own + path, network + path};
    }
    return {own, own + "/*", network, network + "/*"};
}

}  // namespace lumovane
