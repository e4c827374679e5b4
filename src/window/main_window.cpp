#include "src/window/main_window.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "context/app_identity.h"
#include "context/shell_page_url.h"
#include "platform/core/stderr_line.h"
#include "src/runtime/local/local_runtime.h"
#include "src/window/main_loop_probe.h"
#include "src/window/test_hooks.h"
#ifdef LUMOVANE_TEST_HOOKS
#include <glib.h>

#include <filesystem>

#include "platform/core/file_io.h"
#endif
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/async/main_thread.h"
#include "platform/core/guarded.h"
#include "platform/log/log.h"
#include "platform/services/external_url.h"
#include "src/notices/download_notice.h"
#include "src/settings/runtime_config.h"
#include "src/signin/browser_signin.h"
#include "src/state/app_handle.h"
#include "src/state/app_state.h"
#include "src/state/shell_ports.h"
#include "src/state/startup_trace.h"
#include "src/state/window_init_script.h"
#include "src/window/main_window_size.h"
#include "src/window/navigation_policy.h"
#include "src/window/page_dialog_texts.h"
#include "src/window/startup_failure.h"

namespace lumovane {

using platform::Status;
using platform::shell::AppHandle;
using platform::shell::Window;

namespace {

// Asks the page to lay itself out again once the window has its size.
constexpr std::string_view kMainWindowResizeScript =
    "requestAnimationFrame(() => window.dispatchEvent(new Event('resize')))";

AppState::MainWindowLoads& main_window_loads(const AppHandle& app) { return app_state(app).main_window; }

std::string normalized(const std::string& url) {
    auto parsed = platform::url::parse(url);
    return parsed.ok() ? parsed->href() : url;
}

// Loads the shell starts itself are let through the main window's own
// navigation policy once, by their serialized URL.
void allow_shell_load(const AppHandle& app, const std::string& url) {
    std::string key = normalized(url);
    ++(*main_window_loads(app).shell_load_allowances.lock())[key];
}

void withdraw_shell_load(const AppHandle& app, const std::string& url) {
    std::string key = normalized(url);
    auto held = main_window_loads(app).shell_load_allowances.lock();
    auto it = held->find(key);
    if (it != held->end() && --it->second <= 0) held->erase(it);
}

// Whether the shell itself asked `main` to load this exact URL and the
// navigation policy has not seen it yet; consumes the allowance.
bool take_shell_load_allowance(const AppHandle& app, const platform::url::Url& url) {
    auto held = main_window_loads(app).shell_load_allowances.lock();
    auto it = held->find(url.href());
    if (it == held->end()) return false;
    if (--it->second <= 0) held->erase(it);
    return true;
}

bool is_startup_loading_url(const std::string& text) {
    auto url = platform::url::parse(text);
    if (!url.ok()) return false;
    return is_exact_shell_page(*url, kStartupLoadingPageUrl);
}

bool is_startup_error_url(const std::string& text) {
    auto url = platform::url::parse(text);
    return url.ok() && lumovane::is_startup_error_url(*url);
}

// Which runtime is active, read once for everything one decision or one
// load judges by: the window's rule and the decision itself.
struct ActiveRuntime {
    platform::Result<DesktopRuntimeConfig> settings;
    std::optional<uint16_t> port;
};

ActiveRuntime read_active_runtime(const AppHandle& app) {
    return {load_desktop_runtime_config(), local_runtime_port(app_state(app))};
}

bool is_active_runtime_url(const platform::url::Url& url, const ActiveRuntime& runtime) {
    return is_current_runtime_url(url, runtime.settings, runtime.port);
}

void remember_runtime_page(const AppHandle& app, const std::string& text) {
    auto url = platform::url::parse(text);
    auto& shown = main_window_loads(app).runtime_origins_shown;
    // Known origins, the common case at every load event, read no settings.
    if (!url.ok() || shown.lock()->contains(url->origin())) return;
    if (!is_active_runtime_url(*url, read_active_runtime(app))) return;
    shown.lock()->insert(url->origin());
}

MainNavigationServices navigation_services(const AppHandle& app, const ActiveRuntime& runtime) {
    MainNavigationServices services;
    services.load_settings = [settings = runtime.settings] { return settings; };
    services.local_runtime_port = [port = runtime.port] { return port; };
    services.load_url_in_main_window = [app](const platform::url::Url& url) -> Status {
        // The decision runs inside the engine's policy callback: start the
        // new load once the callback has returned.
        std::string href = url.href();
        return app.run_on_main_thread([app, href] {
            auto loaded = load_url_in_main_window(app, href);
            if (!loaded) platform::write_stderr_line("failed to load URL in main window: " + loaded.error());
        });
    };
    // The decision runs on the main thread: the browser is started, never waited for.
    services.start_desktop_authorization = [app, settings = runtime.settings](const platform::url::Url& url,
                                                                              OpenerDone done) {
        PLATFORM_EXPECT_MAIN_THREAD();
        DesktopAuthServices auth;
        auth.load_settings = [settings] { return settings; };
        auth.local_runtime_url = [app] { return local_runtime_url(app_state(app)); };
        auth.open_external_url = platform::services::open_external_url_async;
        auth.navigate_main_window = [app](const platform::url::Url& target) -> Status {
            std::string href = target.href();
            return app.run_on_main_thread([app, href] {
                auto shown = navigate_main_window(app, href);
                if (!shown) platform::write_stderr_line("failed to navigate main window: " + shown.error());
            });
        };
        start_desktop_authorization(url, app.state<DesktopAuthState>(), auth, std::move(done));
    };
    services.open_external_url = platform::services::open_external_url_async;
    services.log_refused_opening = [](std::string_view why) { platform::log::info(kLogNavigation, why); };
    services.was_runtime_page = [app](const platform::url::Url& url) {
        return main_window_loads(app).runtime_origins_shown.lock()->contains(url.origin());
    };
    return services;
}

// Where the main window's documents come from, in its main frame and in its
// frames alike: the active runtime and the schemes of the shell's pages,
// and for the decision on a load the shell starts itself, that load's
// origin (the local settings while a remote server is active, say).
std::vector<std::string> main_document_sources(const ActiveRuntime& runtime,
                                               const platform::url::Url* shell_load = nullptr) {
    std::vector<std::string> sources;
    for (std::string_view page : {kStartupLoadingPageUrl, kStartupErrorPageUrl, kRecoveryPageUrl})
        if (auto url = platform::url::parse(page); url.ok()) sources.push_back(url->scheme() + ":");
    if (auto origin = current_runtime_origin(runtime.settings, runtime.port)) sources.push_back(*origin + "/");
    if (shell_load && (shell_load->scheme() == "http" || shell_load->scheme() == "https")) {
        std::string own = shell_load->origin() + "/";
        if (std::find(sources.begin(), sources.end(), own) == sources.end()) sources.push_back(std::move(own));
    }
    return sources;
}

// The main frame's load left the runtime for good while no page of the
// runtime is shown (the window's first load, the recovery page's Retry):
// the browser has the address, and the window shows why on a page of the
// shell instead of staying blank.
void show_sent_away(const AppHandle& app, const platform::url::Url& target, const ActiveRuntime& runtime) {
    const std::string where = target.origin() == "null" ? target.scheme() + ":" : target.origin();
    if (runtime.settings.ok() && runtime.settings->active_profile == RuntimeProfile::Remote &&
        runtime.settings->remote_server) {
        const RemoteServer& server = *runtime.settings->remote_server;
        store_remote_recovery_sent_away(app_state(app), server.name, server.base_url, where);
        platform::write_stderr_line("remote runtime sent the main window to " + where + "; opening recovery page");
        (void)app.run_on_main_thread([app] {
            auto shown = navigate_main_window(app, std::string(kRecoveryPageUrl));
            if (!shown) platform::write_stderr_line("failed to navigate main window: " + shown.error());
        });
        return;
    }
    dispatch_startup_failure(app, platform::make_error("the runtime's page sent the window to " + where +
                                                       ", outside the runtime"));
}

platform::shell::NavigationDecision on_main_navigation(const AppHandle& app, const Window& window,
                                                       const platform::shell::NavigationRequest& request) {
    PLATFORM_EXPECT_MAIN_THREAD();
    try {
        using platform::shell::NavigationFrame;
        const ActiveRuntime runtime = read_active_runtime(app);
        const std::optional<platform::url::Url>& url = request.url;
        // The shell's own loads are the top frame's, and never history steps.
        const bool shell_load = url && !request.history_step && take_shell_load_allowance(app, *url);
        // The rule follows what this decision calls the active runtime,
        // whatever changed it since the last one: the engine then judges
        // every document by the same truth as the decision.
        if (auto confined = window.set_document_sources(main_document_sources(runtime, shell_load ? &*url : nullptr));
            !confined)
            platform::write_stderr_line("failed to confine the main window's documents: " + confined.error());
        if (shell_load) return platform::shell::NavigationDecision::Allow;
        if (!url) return platform::shell::NavigationDecision::Deny;
        const MainNavigationServices services = navigation_services(app, runtime);
        if (request.link_activated && request.page_url &&
            is_runtime_made_file_link(*url, *request.page_url, services)) {
            // A file the page made is saved only from a click the user made:
            // a script's click() could save any number of them unasked.
            if (request.user_gesture) return platform::shell::NavigationDecision::Download;
            report_refused_main_window_download(url->href(), "the page started it without a click of the user");
            return platform::shell::NavigationDecision::Deny;
        }
        NavigationSource source;
        source.frame = request.frame == NavigationFrame::Main ? FrameScope::main_frame : FrameScope::unknown;
        source.user_gesture = request.user_gesture;
        source.history_step = request.history_step;
        const NavigationDecision decision = decide_main_navigation(*url, source, services);
        switch (decision) {
            case NavigationDecision::allow: return platform::shell::NavigationDecision::Allow;
            case NavigationDecision::ask_if_main: return platform::shell::NavigationDecision::AskIfMain;
            case NavigationDecision::deny: break;
        }
        if (request.frame == NavigationFrame::Main && request.redirect && !is_active_runtime_url(*url, runtime) &&
            !is_shell_main_page_url(*url)) {
            const auto& shown = request.page_url;
            if (!shown || !is_active_runtime_url(*shown, runtime)) show_sent_away(app, *url, runtime);
        }
        return platform::shell::NavigationDecision::Deny;
    } catch (const std::exception& e) {
        platform::write_stderr_line(std::string("main window navigation check failed: ") + e.what());
        return platform::shell::NavigationDecision::Deny;
    }
}

void on_main_new_window(const AppHandle& app, const platform::shell::NewWindowRequest& request) {
    PLATFORM_EXPECT_MAIN_THREAD();
    try {
        if (request.url) handle_main_new_window(*request.url, navigation_services(app, read_active_runtime(app)));
    } catch (const std::exception& e) {
        platform::write_stderr_line(std::string("main window new-window check failed: ") + e.what());
    }
}

// The first show comes by itself, not from the user. A tray panel the user
// opened meanwhile keeps the input focus: it hides when it loses it.
void show_main_window_first(const Window& window) {
    platform::Status shown;
    auto panel = window.app().get_window(kTrayPanelLabel);
    auto panel_shown = panel ? panel->is_visible() : platform::Result<bool>(false);
    if (panel_shown && *panel_shown) {
        shown = window.show_without_focus();
        if (shown) shown = window.unminimize();
    } else {
        shown = show_main_window(window);
    }
    if (!shown) platform::write_stderr_line("failed to show main window after initial load: " + shown.error());
}

void on_main_page_load(const std::shared_ptr<std::atomic<bool>>& show_once, const Window& window,
                       platform::shell::PageLoadEvent event, const std::string& url) {
    (void)window.evaluate_script(std::string(kMainWindowResizeScript));
    remember_runtime_page(window.app(), url);
    if (event != platform::shell::PageLoadEvent::Finished) return;
    record_startup_phase(is_startup_loading_url(url) ? "bootstrap_page_finished" : "runtime_page_finished");
    if (!show_once->exchange(false)) return;
#ifdef LUMOVANE_TEST_HOOKS
    // Lets the tray tests open the panel before the first show.
    if (const std::optional<int> delay = window_test_hooks().first_show_delay_ms) {
        g_timeout_add(static_cast<guint>(*delay), [](gpointer data) -> gboolean {
            std::unique_ptr<Window> later(static_cast<Window*>(data));
            show_main_window_first(*later);
            return G_SOURCE_REMOVE;
        }, new Window(window));
        return;
    }
#endif
    show_main_window_first(window);
}

std::optional<MonitorInfo> primary_monitor_info(const AppHandle& app) {
    auto monitor = app.primary_monitor();
    if (!monitor.ok() || !monitor.value()) return std::nullopt;
    const auto& m = *monitor.value();
    if (m.size.width <= 0 || m.size.height <= 0) return std::nullopt;
    return MonitorInfo{static_cast<uint32_t>(m.size.width), static_cast<uint32_t>(m.size.height), m.scale_factor};
}

// A runtime's page that the engine will not load (a port it refuses, say)
// would leave the window blank for good: the failure page says why.
void on_main_load_refused(const AppHandle& app, const std::string& url_text, const std::string& reason) {
    auto url = platform::url::parse(url_text);
    if (!url.ok() || !is_active_runtime_url(*url, read_active_runtime(app))) return;
    show_desktop_startup_failure(app, platform::make_error("the runtime's page " + url->origin() +
                                                           " cannot be shown: " + reason));
}

Status load_in(const Window& window, const std::string& url) {
    allow_shell_load(window.app(), url);
    // The loading page and the failure page are left for good: Back must not
    // return to a moment that is over. The failure page takes the entry of
    // the page it reports on, whose runtime failed, so that a stop and a
    // start again leave the history as it was.
    const auto shown = window.url();
    const bool over = shown && (is_startup_loading_url(*shown) || is_startup_error_url(*shown));
    auto loaded = over || is_startup_error_url(url) ? window.replace(url) : window.navigate(url);
    if (!loaded) withdraw_shell_load(window.app(), url);
    return loaded;
}

#ifdef LUMOVANE_TEST_HOOKS
// Test builds: end-to-end tests drive the main window's page (a shell page
// has no test script of its own) by dropping 1.js, 2.js, ... into the
// directory LUMOVANE_TEST_MAIN_SCRIPT_DIR. Each is evaluated once in `main`
// and its answer written on standard error.
void start_test_main_scripts(const AppHandle& app) {
    const std::optional<std::string>& dir = window_test_hooks().main_script_dir;
    if (!dir || main_window_loads(app).test_scripts_watched.exchange(true)) return;
    struct Scripts {
        AppHandle app;
        std::filesystem::path dir;
        int next = 1;
    };
    auto* scripts = new Scripts{app, *dir};
    g_timeout_add(100, [](gpointer data) -> gboolean {
        auto* s = static_cast<Scripts*>(data);
        const std::filesystem::path file = s->dir / (std::to_string(s->next) + ".js");
        auto window = s->app.get_window(kMainWindowLabel);
        if (!window) return G_SOURCE_CONTINUE;
        const auto read = platform::file_io::read_whole(file);
        if (!read.ok()) return G_SOURCE_CONTINUE;
        const std::string& script = *read;
        const int number = s->next++;
        (void)window->evaluate_script(script, [number](platform::Result<std::string> answer) {
            platform::write_stderr_line("test script " + std::to_string(number) + " answered: " +
                                        (answer ? answer.value() : "error " + answer.error()));
        });
        return G_SOURCE_CONTINUE;
    }, scripts);
}
#endif

// The window itself: its page, size, title and dialogs.
platform::shell::WindowOptions main_window_options(const AppHandle& app, const std::string& url) {
    auto size = initial_main_window_size(primary_monitor_info(app));
    platform::shell::WindowOptions options;
    options.url = url;
    options.label = std::string(kMainWindowLabel);
    options.initialization_script = std::string(kMainWindowInitScript);
    options.title = std::string(kMainWindowTitle);
    // A page's dialogs ask in the shell's name; the failure page's confirm()
    // guards a reset that cannot be undone.
    options.script_dialogs.title = std::string(kProductName);
    options.script_dialogs.confirm_defaults_to_cancel = [](const std::string& page_url) {
        return is_startup_error_url(page_url);
    };
    options.script_dialogs.stop_dialogs_label = [] {
        auto settings = load_desktop_runtime_config();
        return page_dialogs_stop_label(settings.ok() ? settings->locale : Locale::En);
    };
    options.inner_size = {static_cast<int>(size.width), static_cast<int>(size.height)};
    options.min_inner_size = platform::shell::LogicalSize{static_cast<int>(kMainWindowMinSize.width),
                                                          static_cast<int>(kMainWindowMinSize.height)};
    options.resizable = true;
    options.visible = false;
    options.centered = true;
    // A page restored by Back or Forward would come with its runtime
    // connections closed; it is loaded afresh instead.
    options.back_forward_cache = false;
    return options;
}

}  // namespace

Status build_main_window(const AppHandle& app, const std::string& url, MainWindowStart start) {
    if (app.get_window(kMainWindowLabel)) return {};
    platform::shell::WindowOptions options = main_window_options(app, url);
    options.on_navigation = [app](const Window& window, const platform::shell::NavigationRequest& request) {
        return on_main_navigation(app, window, request);
    };
    options.on_new_window = [app](const Window&, const platform::shell::NewWindowRequest& request) {
        on_main_new_window(app, request);
    };
    options.document_sources = main_document_sources(read_active_runtime(app));
    options.on_load_refused = [app](const Window&, const std::string& refused_url, const std::string& reason) {
        try {
            on_main_load_refused(app, refused_url, reason);
        } catch (const std::exception& e) {
            platform::write_stderr_line(std::string("main window load refusal handling failed: ") + e.what());
        }
    };
    // Saved in the user's download folder, and told to the user.
    options.downloads = platform::shell::DownloadOptions{};
    options.downloads->on_outcome = [app](const platform::shell::DownloadOutcome& outcome) {
        report_main_window_download(app, outcome);
    };
    auto show_once = std::make_shared<std::atomic<bool>>(start == MainWindowStart::shown);
    options.on_page_load = [show_once](const Window& window, platform::shell::PageLoadEvent event,
                                       const std::string& page_url) {
        try {
            on_main_page_load(show_once, window, event, page_url);
        } catch (const std::exception& e) {
            platform::write_stderr_line(std::string("main window page-load handling failed: ") + e.what());
        }
    };

    allow_shell_load(app, url);
    auto built = app.create_window(std::move(options));
    if (!built.ok()) {
        withdraw_shell_load(app, url);
        return std::move(built).take_error();
    }
#ifdef LUMOVANE_TEST_HOOKS
    start_test_main_scripts(app);
#endif
    // The window is built again after a close; the probe runs once.
    if (!main_window_loads(app).loop_probe_started.exchange(true)) start_main_loop_probe();
    return {};
}

Status show_main_window(const Window& window) {
    // One step of the main thread: between separate steps a close the user
    // made of the window just shown is handled, and the focus step after it
    // would show the window again.
    return platform::async::MainThread::invoke([&]() -> Status {
        TRY_STATUS(window.show());
        TRY_STATUS(window.unminimize());
        return window.focus();
    });
}

Status navigate_main_window(const AppHandle& app, const std::string& url) {
    auto window = app.get_window(kMainWindowLabel);
    if (!window) return platform::make_error("main window is not available");
    // Loaded and counted in one step of the main thread, so the start-up
    // navigation, also made there, sees either both or neither.
    Status loaded = platform::async::MainThread::invoke([&]() -> Status {
        TRY_STATUS(load_in(*window, url));
        main_window_loads(app).pages_asked.fetch_add(1);
        return {};
    });
    if (!loaded) return loaded;
    return show_main_window(*window);
}

std::uint64_t main_window_pages_asked(const AppHandle& app) { return main_window_loads(app).pages_asked.load(); }

Status load_url_in_main_window(const AppHandle& app, const std::string& url) {
    auto window = app.get_window(kMainWindowLabel);
    if (!window) return platform::make_error("main window is not available");
    return load_in(*window, url);
}

namespace {

// The local runtime's URL, started first when no ready runtime is recorded;
// a start already under way is joined, not begun again.
platform::Result<std::string> local_url_started(const AppHandle& app) {
    if (!local_runtime_pid(app_state(app))) TRY_STATUS(shell_ports(app).start_or_join_local_runtime(app));
    auto url = TRY(local_runtime_url(app_state(app)));
    return url.href();
}

}  // namespace

Status reopen_main_window(const AppHandle& app) {
    if (auto window = app.get_window(kMainWindowLabel)) return show_main_window(*window);
    auto config = TRY(load_desktop_runtime_config());
    std::string url;
    if (config.active_profile == RuntimeProfile::Remote && config.remote_server) {
        url = TRY(parse_stored_remote_server(*config.remote_server)).href();
    } else {
        url = TRY(local_url_started(app));
    }
    return build_main_window(app, url, MainWindowStart::shown);
}

Status open_app_url_with_query(const AppHandle& app, std::string_view path,
                               const std::vector<std::pair<std::string, std::string>>& query) {
    auto config = TRY(load_desktop_runtime_config());
    std::string base;
    if (config.active_profile == RuntimeProfile::Remote && config.remote_server) {
        base = TRY(parse_stored_remote_server(*config.remote_server)).href();
    } else {
        base = TRY(local_url_started(app));
    }
    auto url = TRY(platform::url::parse(base));
    TRY_STATUS(url.set_pathname(path));
    if (query.empty()) {
        url.set_query(std::nullopt);
    } else {
        url.set_query(platform::url::serialize_form_urlencoded(query));
    }
    url.set_fragment(std::nullopt);
    return navigate_main_window(app, url.href());
}

Status open_local_runtime_page(const AppHandle& app) { return navigate_main_window(app, TRY(local_url_started(app))); }

Status open_local_settings_url(const AppHandle& app) {
    auto href = TRY(local_url_started(app));
    auto url = TRY(platform::url::parse(href));
    TRY_STATUS(url.set_pathname("/"));
    url.set_query(platform::url::serialize_form_urlencoded({{"settings_tab", "desktop"}}));
    url.set_fragment(std::nullopt);
    return navigate_main_window(app, url.href());
}

}  // namespace lumovane
