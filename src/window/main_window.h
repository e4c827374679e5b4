#pragma once
// The main window: the one webview window, labelled "main", that shows a
// runtime's web interface and the shell's own pages. Every operation may be
// called from any thread; the window shell runs the window work on the main
// thread and hands the result back.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/shell_constants.h"
#include "platform/core/result.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"

namespace lumovane {

// Builds `main` at the URL unless it exists (then nothing changes). Hidden
// and centred; its first finished page load shows it unless started hidden.
platform::Status build_main_window(const platform::shell::AppHandle& app, const std::string& url,
                                   MainWindowStart start);

// Show, unminimize, focus: stops at the first failing step.
platform::Status show_main_window(const platform::shell::Window& window);

// Loads the URL in `main`, then shows it as show_main_window does.
platform::Status navigate_main_window(const platform::shell::AppHandle& app, const std::string& url);
// How many pages navigate_main_window has loaded in `main` so far: a page
// asked for after a local start began wins over that start's navigation to
// the runtime's root.
std::uint64_t main_window_pages_asked(const platform::shell::AppHandle& app);
// Loads the URL in `main` without showing it.
platform::Status load_url_in_main_window(const platform::shell::AppHandle& app, const std::string& url);

// Shows `main`, or rebuilds it at the active runtime's URL.
platform::Status reopen_main_window(const platform::shell::AppHandle& app);

// Navigates `main` to a path of the active runtime (the stored remote
// server's, else the local runtime's, started when not running) with the
// pairs form-encoded as its query, and shows it.
platform::Status open_app_url_with_query(const platform::shell::AppHandle& app, std::string_view path,
                                         const std::vector<std::pair<std::string, std::string>>& query);

// Navigates `main` to the local runtime's settings page, starting the local
// runtime first when none is recorded.
platform::Status open_local_settings_url(const platform::shell::AppHandle& app);
// Navigates `main` to the local runtime's page, whatever the active profile,
// started first as the tray's actions start it (a start under way is
// joined). Blocks for the start: never call it on the main thread.
platform::Status open_local_runtime_page(const platform::shell::AppHandle& app);

}  // namespace lumovane
