#include "src/window/startup_failure.h"

#include <cstdio>

#include "context/app_identity.h"
#include "context/shell_page_url.h"
#include "platform/async/main_thread.h"
#include "platform/async/runtime.h"
#include "platform/core/dirs.h"
#include "platform/core/stderr_line.h"
#include "platform/log/log.h"
#include "src/runtime/local/local_runtime.h"
#include "src/settings/runtime_config.h"
#include "src/shell_pages/startup_failure_page.h"
#include "src/state/app_handle.h"
#include "src/window/main_window.h"
#include "src/window/startup_failure_text.h"

namespace lumovane {

using platform::Status;
using platform::shell::AppHandle;

std::optional<CredentialRecoveryKind> classify_startup_failure(const platform::Error& failure) {
    if (is_credential_key_failure(failure)) return CredentialRecoveryKind::CredentialKeyUnusable;
    return std::nullopt;
}

void log_startup_error(std::string_view text) {
    platform::write_stderr_line(text);
    platform::log::error(kLogStartupError, text);
}

void log_failed_start(std::string_view failure_text) {
    log_startup_error("desktop startup failed: " + std::string(failure_text));
}

// A stop waits, up to its limits, for the runtime to end: never on the main
// thread, which shows the page meanwhile.
void stop_local_runtime_after_failure(const AppHandle& app) {
    if (AppHandle::on_main_thread() &&
        platform::async::Runtime::shared().post_blocking([app] { stop_local_runtime(app_state(app)); }))
        return;
    stop_local_runtime(app_state(app));
}

void record_startup_failure(const AppHandle& app, const platform::Error& failure,
                            std::optional<CredentialRecoveryKind> kind) {
    lumovane::record_startup_failure(app_state(app), failure, kind);
}

bool is_startup_error_url(const platform::url::Url& url) {
    return is_exact_shell_page(url, kStartupErrorPageUrl);
}

Status show_startup_error_page(const AppHandle& app) {
    auto url = TRY(platform::url::parse(kStartupErrorPageUrl));
    if (app.get_window(kMainWindowLabel)) return navigate_main_window(app, url.href());
    return build_main_window(app, url.href(), MainWindowStart::shown);
}

void show_desktop_startup_failure(const AppHandle& app, platform::Error failure) {
    PLATFORM_EXPECT_MAIN_THREAD();
    log_failed_start(failure.message);
    stop_local_runtime_after_failure(app);
    auto kind = classify_startup_failure(failure);
    record_startup_failure(app, failure, kind);
    auto shown = show_startup_error_page(app);
    if (!shown) {
        log_startup_error("failed to show desktop startup failure window: " + shown.error());
        app.exit(1);
    }
}

void dispatch_startup_failure(const AppHandle& app, platform::Error failure, EarlierFailure earlier) {
    // Decided on the main thread, where failures are recorded and shown.
    auto show = [app, earlier](platform::Error error) {
        if (earlier == EarlierFailure::Keep && startup_failure(app_state(app))) {
            platform::write_stderr_line("local runtime start ended after the start-up had failed: " + error.message);
            return;
        }
        show_desktop_startup_failure(app, std::move(error));
    };
    if (AppHandle::on_main_thread()) {
        show(std::move(failure));
        return;
    }
    auto posted = app.run_on_main_thread([show, failure]() mutable {
        try {
            show(std::move(failure));
        } catch (const std::exception& e) {
            platform::write_stderr_line(std::string("failed to show desktop startup failure: ") + e.what());
        }
    });
    if (!posted) {
        log_startup_error("failed to dispatch desktop startup failure on the main thread: " + posted.error());
        stop_local_runtime_after_failure(app);
        app.exit(1);
    }
}

Status present_runtime_stop(const AppHandle& app, std::string_view failure_text) {
    record_runtime_stop(app_state(app), failure_text);
    return show_startup_error_page(app);
}

platform::HttpResponse render_startup_error_scheme(const AppHandle& app, std::string_view webview_label) {
    if (webview_label != kMainWindowLabel)
        return render_startup_error_page(webview_label, Locale::En, std::nullopt, {});
    auto config = load_desktop_runtime_config();
    const Locale locale = config.ok() ? config->locale : Locale::En;
    std::optional<StartupErrorPageFailure> failure;
    StartupErrorPlaces places;
    if (auto recorded = startup_failure(app_state(app))) {
        const StartupFailureAdvice advice = startup_failure_advice(recorded->cause);
        StartupErrorPageFailure page_failure{recorded->message, std::nullopt, recorded->runtime_stopped,
                                             advice.advice};
        if (recorded->recovery_kind) {
            page_failure.recovery = *recorded->recovery_kind == CredentialRecoveryKind::CredentialKeyUnusable
                                        ? StartupErrorRecovery::CredentialKeyUnusable
                                        : StartupErrorRecovery::RuntimeRequested;
        }
        failure = std::move(page_failure);
        if (advice.advice == StartupErrorAdvice::MakeFolderWritable) {
            places.unwritable_data_folder = advice.folder;
            places.unwritable_web_folder = app.unwritable_web_data_dir();
        }
    }
    // Only this start's lines: an earlier run's would pass for this one's
    // when this start could not write the log.
    const std::vector<std::string> tail =
        read_run_log_tail(platform::log::this_run_lines(), kStartupErrorLogTailLines);
    if (auto dir = desktop_runtime_data_dir(); dir.ok())
        places.settings_file = (dir.value() / std::string(kDesktopRuntimeConfigFileName)).string();
    places.settings_unreadable = !config.ok();
    if (auto dir = platform::dirs::app_log_dir(kAppIdentifier); dir.ok()) places.log_folder = dir.value().string();
    return render_startup_error_page(webview_label, locale, failure, tail, places);
}

}  // namespace lumovane
