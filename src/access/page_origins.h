#pragma once
// Which page a URL is: the local runtime's, the active runtime's, or one of
// the shell's own pages. Every caller guard and navigation decision of the
// shell asks here, so that each page is recognized by one rule.
//
// Nothing that cannot be parsed or matched is ever true.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/url/url.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

// ---- runtime pages ----

// Which host texts name the local runtime. The shell starts the runtime on
// the loopback address and loads it from there, and the navigation and the
// sign-in know it by that address alone. The runtime's capability grants its
// origins under the name "localhost" as well, and the command guards admit
// what the capability grants.
enum class LocalRuntimeHosts { Address, AddressOrName };

// A page of the local runtime at `port`: http or https, the host exactly
// 127.0.0.1 (or "localhost" with `AddressOrName`), the URL's port or the
// scheme's default equal to `port`. Path, query, fragment and credentials do
// not matter. False without a port.
bool is_local_runtime_url(const platform::url::Url& url, std::optional<uint16_t> port,
                          LocalRuntimeHosts hosts = LocalRuntimeHosts::Address);

// The main window on a page of the local runtime at `port`, by the guards'
// host rule (`AddressOrName`).
bool is_local_runtime_page(std::string_view window_label, std::string_view page_url, uint16_t port);

// A page of the active runtime: the local one at `port`, or the stored
// remote server's origin over http(s). `settings` is the load made for this
// decision; a failed load counts as the local profile.
bool is_current_runtime_url(const platform::url::Url& url,
                            const platform::Result<DesktopRuntimeConfig>& settings,
                            std::optional<uint16_t> port);

// The active runtime's origin as is_current_runtime_url knows it ("http://"
// 127.0.0.1 and `port` for the local one), none when it has none.
std::optional<std::string> current_runtime_origin(const platform::Result<DesktopRuntimeConfig>& settings,
                                                  std::optional<uint16_t> port);

// ---- the shell's own pages ----

// The recovery page, as its address in context/shell_page_url.cpp states
// (path "/remote-runtime", its network form too, any port, no credentials).
bool is_recovery_page_url(const platform::url::Url& url);

// The shell's three main-window pages on their custom schemes: the loading
// page, the start-up failure page and the remote-runtime recovery page.
bool is_shell_main_page_url(const platform::url::Url& url);

// "http(s)://lumovane-<name>.localhost": the network form of a shell page.
bool is_shell_page_network_form(const platform::url::Url& url);

// The tray panel's page, as its address states (path "/", its network form
// too, no port or credentials).
bool is_tray_panel_page_url(const platform::url::Url& url);

// A path on the update window's origins by the rules of its page's address
// (its network form too, any port, credentials too).
bool is_update_page_url(const platform::url::Url& url, std::string_view path);

// ---- navigation of the update window ----

// ask_if_main: an address outside the window's pages, in a frame the engine
// does not name. The engine blocks it in whatever frame before a request of
// it is made, and when it was the main frame's the decision is asked again
// as the main frame's.
enum class NavigationDecision { allow, deny, ask_if_main };

// The update window loads only its page and its icon on its own scheme, and
// never opens a window.
NavigationDecision decide_update_window_navigation(const platform::url::Url& url);
inline NavigationDecision decide_update_window_new_window() { return NavigationDecision::deny; }

}  // namespace lumovane
