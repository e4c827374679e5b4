#include "src/access/caller_guards.h"

#include <string>

#include "context/shell_constants.h"
#include "context/shell_page_url.h"
#include "platform/url/url.h"

namespace lumovane {
namespace {

using platform::Status;
using platform::shell::CommandCaller;

Status refused(std::string_view text) { return platform::make_error(std::string(text)); }

// The window `label` on a page that `is_page` accepts.
template <typename PagePredicate>
bool is_window_on(std::string_view window_label, std::string_view page_url, std::string_view label,
                  PagePredicate is_page) {
    if (window_label != label) return false;
    auto url = platform::url::parse(page_url);
    return url.ok() && is_page(*url);
}

// The calling window once it passed require_tray_panel_origin.
platform::Result<platform::shell::Window> tray_panel_window(const platform::shell::AppHandle& app,
                                                            const CommandCaller& caller) {
    auto window = app.get_window(caller.window_label);
    if (!window) return platform::make_error("window " + caller.window_label + " is not available");
    auto url = TRY(window->url());
    TRY_STATUS(require_tray_panel_origin(window->label(), url));
    return *window;
}

}  // namespace

Status require_main_window(const CommandCaller& caller) {
    if (caller.window_label == kMainWindowLabel) return {};
    return refused(kMainWindowOnlyText);
}

Status require_main_window_for_export(const CommandCaller& caller) {
    if (caller.window_label == kMainWindowLabel) return {};
    return refused(kExportMainWindowOnlyText);
}

Status require_local_runtime_window(const CommandCaller& caller, std::optional<uint16_t> runtime_port) {
    if (runtime_port && is_local_runtime_page(caller.window_label, caller.page_url, *runtime_port)) return {};
    return refused(kLocalRuntimeWindowOnlyText);
}

Status require_local_runtime_for_updates(const CommandCaller& caller, std::optional<uint16_t> runtime_port) {
    if (require_local_runtime_window(caller, runtime_port)) return {};
    return refused(kLocalRuntimeForUpdatesText);
}

Status require_credential_recovery_caller(const CommandCaller& caller, std::optional<uint16_t> runtime_port) {
    const bool admitted =
        is_window_on(caller.window_label, caller.page_url, kMainWindowLabel, [&](const platform::url::Url& url) {
            return is_shell_page(url, ShellPage::startup_error) ||
                   is_local_runtime_url(url, runtime_port, LocalRuntimeHosts::AddressOrName);
        });
    if (admitted) return {};
    return refused(kCredentialRecoveryCallerText);
}

Status require_stopped_runtime_page(const CommandCaller& caller, bool runtime_stopped) {
    const bool on_page =
        is_window_on(caller.window_label, caller.page_url, kMainWindowLabel,
                     [](const platform::url::Url& url) { return is_shell_page(url, ShellPage::startup_error); });
    if (on_page && runtime_stopped) return {};
    return refused(kStoppedRuntimePageOnlyText);
}

Status require_recovery_page_origin(const CommandCaller& caller) {
    if (is_window_on(caller.window_label, caller.page_url, kMainWindowLabel, is_recovery_page_url)) return {};
    return refused(kRecoveryPageOriginError);
}

Status require_tray_panel_origin(std::string_view window_label, std::string_view page_url) {
    if (is_window_on(window_label, page_url, kTrayPanelLabel, is_tray_panel_page_url)) return {};
    return refused(kTrayPanelOnlyText);
}

Status require_tray_panel(const platform::shell::AppHandle& app, const CommandCaller& caller) {
    TRY(tray_panel_window(app, caller));
    return {};
}

Status require_shown_tray_panel(const platform::shell::AppHandle& app, const CommandCaller& caller) {
    auto window = TRY(tray_panel_window(app, caller));
    if (!TRY(window.is_visible())) return refused(kTrayPanelHiddenText);
    return {};
}

Status require_update_window_origin(const CommandCaller& caller) {
    if (is_window_on(caller.window_label, caller.page_url, kUpdaterWindowLabel,
                     [](const platform::url::Url& url) { return is_update_page_url(url, kUpdatePagePath); }))
        return {};
    return refused(kUpdateWindowOnlyText);
}

}  // namespace lumovane
