/*
 * Opens the software update window, keeps its language current and answers its page's commands.
 * The window is found by its label each time instead of through a stored handle, so opening it
 * again brings the existing one forward. The status and cancel commands work on the runtime state
 * held by the app, while a check first needs a usable updater and then goes to the shared check
 * code. Failures travel back as the command's error.
 */
#include "src/updater/update_window.h"

#include <optional>
#include <string>
#include <utility>

#include "context/app_identity.h"
#include "context/shell_constants.h"
#include "platform/json/json_reader.h"
#include "src/access/caller_guards.h"
#include "src/state/window_init_script.h"
#include "src/updater/test_hooks.h"
#include "src/updater/update_checks.h"
#include "src/updater/update_commands.h"
#include "src/updater/update_page.h"

namespace lumovane {
namespace {

using platform::Status;
using platform::shell::AppHandle;

constexpr platform::shell::LogicalSize kUpdateWindowSize{560, 430};

// Settings that can't be read must not keep the window from opening, so English is the fallback.
Locale stored_locale() {
    auto settings = load_desktop_runtime_config();
    return settings ? settings->locale : Locale::En;
}

std::string update_window_init_script() {
    std::string script(kMainWindowInitScript);
#ifdef LUMOVANE_TEST_HOOKS
    // Lets the end-to-end tests watch what the page shows.
    if (const auto& probe = updater_test_hooks().update_window_script) script += *probe;
#endif
    return script;
}

// Translates the page's own navigation rule into the platform's type of the same name. A request
// without a parsed address is denied, as is any decision other than allow.
platform::shell::NavigationDecision decide_navigation(const platform::shell::Window&,
                                                      const platform::shell::NavigationRequest& request) {
    return request.url && decide_update_window_navigation(*request.url) == NavigationDecision::allow
               ? platform::shell::NavigationDecision::Allow
               : platform::shell::NavigationDecision::Deny;
}

}  // namespace

Status open_update_window(const AppHandle& app) {
    if (auto window = app.get_window(kUpdaterWindowLabel)) {
        // Shown, restored, then focused; the first step that fails ends the call with its error,
        // and the page is then not asked to reload its status.
        TRY_STATUS(window->show());
        TRY_STATUS(window->unminimize());
        TRY_STATUS(window->focus());
        // A page still loading reads the status itself once its script runs.
        return window->evaluate_script("if (typeof loadStatus === 'function') loadStatus();");
    }
    platform::shell::WindowOptions options;
    options.label = std::string(kUpdaterWindowLabel);
    options.url = std::string(kUpdateWindowPageUrl);
    // Read once, at creation. A later language change reaches an open window through
    // apply_locale_to_update_window.
    options.title = update_window_title(stored_locale());
    options.inner_size = kUpdateWindowSize;
    options.resizable = false;
    options.minimizable = true;
    options.maximizable = false;
    options.decorations = true;
    options.centered = true;
    options.visible = true;
    options.initialization_script = update_window_init_script();
    options.on_navigation = decide_navigation;
    // The platform refuses every new window after this handler has seen it.
    options.on_new_window = [](const platform::shell::Window&, const platform::shell::NewWindowRequest&) {};
    TRY(app.create_window(std::move(options)));
    return {};
}

// With no window open this succeeds and does nothing. The title uses the locale passed in but the
// page uses the stored one, so the new language must be saved before this call or the two
// disagree.
Status apply_locale_to_update_window(const AppHandle& app, Locale locale) {
    auto window = app.get_window(kUpdaterWindowLabel);
    if (!window) return {};
    TRY_STATUS(window->set_title(update_window_title(locale)));
    // The scheme renders the page afresh in the stored language.
    return window->navigate(std::string(kUpdateWindowPageUrl));
}

Status retitle_update_window(const AppHandle& app) {
    // Tested first so that the settings file isn't read when there is no window to retitle.
    if (!app.get_window(kUpdaterWindowLabel)) return {};
    return apply_locale_to_update_window(app, stored_locale());
}

platform::Result<bool> start_update_window_check(const AppHandle& app) {
    // An unusable updater returns its error here, before any check starts. The call below is the
    // overload taking a host and a configuration, not a recursion.
    auto usable = TRY(usable_desktop_updater());
    return start_update_window_check(update_check_host(app), usable.config);
}

platform::Result<platform::json::Value> update_open_window_command(const AppHandle& app) {
    // A window that fails to open becomes the command's error; success carries no data.
    TRY_STATUS(open_update_window(app));
    return platform::json::Value();
}

platform::Result<platform::json::Value> update_window_status_command(const AppHandle& app) {
    return desktop_update_status_value(build_desktop_update_status(app.state<DesktopUpdateRuntimeState>(), kAppVersion));
}

platform::Result<platform::json::Value> update_window_cancel_command(const AppHandle& app) {
    // False is an ordinary answer, not an error: the operation may have ended or begun installing
    // between the page's last poll and the click.
    return platform::json::Value(cancel_update_window_operation(app.state<DesktopUpdateRuntimeState>()));
}

platform::Result<platform::json::Value> update_window_check_now_command(const AppHandle& app) {
    // An error from starting the check is passed on as the command's error, apart from the true or
    // false answer.
    return platform::json::Value(TRY(start_update_window_check(app)));
}

}  // namespace lumovane
