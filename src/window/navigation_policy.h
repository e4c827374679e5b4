#pragma once
// Which navigations the main window makes, decided without any display:
// the caller hands in the URL, what is known of the navigation (whose frame,
// a user gesture, a history step), and the shell operations a decision may
// trigger. Which page a URL
// is, and the update window's rule, come from src/access/page_origins.h.
//
// The main window shows the active runtime and the shell's own pages only.
// Top-level navigations elsewhere go to the system browser; the runtime's
// sign-in start page is marked for the desktop and reloaded; the product's
// authorize URL starts the browser sign-in. The window's documents, in its
// main frame and in every frame inside it, come only from the runtime and
// the shell's pages (main_window.cpp confines them): where the frame is not
// known, an outside address is left to the engine, which blocks it before a
// request of it is made, and decided again as the main frame's when it was
// the main frame's. Each of those opens the browser, whatever its timing or
// gesture; an outside frame stays empty and opens nothing. A refused
// opening writes one log line saying why. A history step
// never returns to the start-up loading page or the failure page, whose
// moment is over, nor to a page of a runtime that no longer runs: that one
// is neither loaded nor handed to the browser.
// No window is ever opened on a page's request.
//
// The shell's pages are served on their custom schemes only: their
// "http://lumovane-*.localhost" forms would be real network requests to
// whatever listens on this machine, so neither window loads them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/services/external_url.h"
#include "platform/url/url.h"
#include "src/access/page_origins.h"
#include "src/settings/runtime_config.h"
#include "src/signin/browser_signin.h"

namespace lumovane {

// Called once with the outcome of starting the system browser.
using OpenerDone = platform::services::OpenerDone;

// `unknown`: the engine does not say which frame navigates.
enum class FrameScope { main_frame, unknown };

// What is known of a navigation besides its URL.
struct NavigationSource {
    FrameScope frame = FrameScope::unknown;
    bool user_gesture = false;
    bool history_step = false;  // back or forward in the page's history
};

// What a main-window decision reads and may do. Every member must be set;
// each decision loads the settings, reads the port and `AUTH_URL` afresh.
struct MainNavigationServices {
    std::function<platform::Result<DesktopRuntimeConfig>()> load_settings;
    std::function<std::optional<uint16_t>()> local_runtime_port;
    std::function<std::optional<std::string>()> auth_url_override = read_auth_url_override;
    // Loads a URL in the main window without showing it.
    std::function<platform::Status(const platform::url::Url&)> load_url_in_main_window;
    // Both start the system browser and return without waiting for it; the
    // callback gets the outcome once, possibly after the decision was made.
    std::function<void(const platform::url::Url&, OpenerDone)> start_desktop_authorization;
    std::function<void(const platform::url::Url&, OpenerDone)> open_external_url;
    // Writes one line of the log saying why an opening was refused.
    std::function<void(std::string_view)> log_refused_opening;
    // Whether the URL is on the origin of a runtime page the main window
    // has shown (the local runtime at any port it had, a remote server).
    std::function<bool(const platform::url::Url&)> was_runtime_page = [](const platform::url::Url&) { return false; };
};

// The main window's navigation handler. Failures of the triggered operations
// are written to standard error when they are known; the decision stands.
NavigationDecision decide_main_navigation(const platform::url::Url& url, const NavigationSource& source,
                                          const MainNavigationServices& services);

// A link on the active runtime's page to a file the page made itself: a
// blob: URL of the runtime's origin, or a data: URL. The main window saves
// it as a download when the user's click started it; links to these schemes
// from any other page stay refused.
bool is_runtime_made_file_link(const platform::url::Url& target, const platform::url::Url& page,
                               const MainNavigationServices& services);

// The main window's new-window handler: the request is always refused, and
// its URL is routed as a top-level navigation would route it.
NavigationDecision handle_main_new_window(const platform::url::Url& url, const MainNavigationServices& services);

}  // namespace lumovane
