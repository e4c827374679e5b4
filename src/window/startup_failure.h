#pragma once
// Start-up failures: every error and caught exception of the start-up road
// ends here. The failure is logged, the local runtime stopped, recorded in
// AppState (offering a credential reset for the two key failures) and shown
// on the start-up failure page in the main window.

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"
#include "src/state/app_state.h"

namespace lumovane {

// The kind of reset a failure text offers: only the two credential-key texts,
// compared whole.
std::optional<CredentialRecoveryKind> classify_startup_failure(const platform::Error& failure);

// Main thread (checked): log, ask the runtime to stop (waited for on the
// blocking pool), record, show the page; when the page cannot be shown, ask
// to exit with code 1.
void show_desktop_startup_failure(const platform::shell::AppHandle& app, platform::Error failure);

// Whether a failure replaces one recorded before it. The local runtime's
// start-up thread keeps the first: a failed start is terminal, and what the
// thread meets afterwards (its start stopped, its port gone) only follows it.
enum class EarlierFailure { Replace, Keep };

// From any thread: posts show_desktop_startup_failure to the main thread.
void dispatch_startup_failure(const platform::shell::AppHandle& app, platform::Error failure,
                              EarlierFailure earlier = EarlierFailure::Replace);

// Records the end of a ready runtime that ended by itself and shows the page,
// which says the service stopped and offers to start it again. Logs and stops
// nothing: the caller has done both.
platform::Status present_runtime_stop(const platform::shell::AppHandle& app, std::string_view failure_text);

void record_startup_failure(const platform::shell::AppHandle& app, const platform::Error& failure,
                            std::optional<CredentialRecoveryKind> kind);

// Sends `main` to the failure page (show, unminimize, focus) or builds it there.
platform::Status show_startup_error_page(const platform::shell::AppHandle& app);

// lumovane-startup-error://localhost/startup-error with no query and no fragment.
bool is_startup_error_url(const platform::url::Url& url);

void stop_local_runtime_after_failure(const platform::shell::AppHandle& app);

// One line on standard error and an error record under the start-up target.
void log_startup_error(std::string_view text);

// A start that failed, logged so: "desktop startup failed: " and its cause.
void log_failed_start(std::string_view failure_text);

// The lumovane-startup-error scheme: the page rendered from AppState, the
// settings' locale and the log's last lines.
platform::HttpResponse render_startup_error_scheme(const platform::shell::AppHandle& app,
                                                   std::string_view webview_label);

}  // namespace lumovane
