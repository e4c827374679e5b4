/*
 * Brings up the shell's services in turn and settles, during initialisation, whether this process
 * carries on or ends as a second launch. DeepLinkService has to be initialised before
 * SingleInstanceService, which takes over its links pointer so that URLs from later launches reach
 * the same object. Launches that arrive before the main window exists are noted in a shared
 * EarlySecondLaunches and answered from setup_done().
 */
#include "src/app/shell_services.h"

#include <cmath>
#include <cstdio>

#include "platform/async/runtime.h"
#include "platform/log/log.h"
#include "platform/shell/log.h"
#include "src/app/service_settings.h"
#include "src/state/app_handle.h"
#include "src/window/main_window.h"

namespace lumovane {

using platform::shell::AppHandle;
using platform::shell::ServiceInit;

namespace {

// Collects the strings under desktop.schemes in the "deep-link" settings. A missing entry or a
// value that is not an array gives an empty list, and elements that are not strings are skipped,
// so ["a", 5, "b"] yields a and b.
std::vector<std::string> deep_link_schemes(const AppHandle& app) {
    std::vector<std::string> schemes;
    const auto& plugins = app_context(app).config.plugins;
    auto it = plugins.find("deep-link");
    if (it == plugins.end()) return schemes;
    const platform::json::Value::Array* list = it->second.get("desktop").get("schemes").as_array();
    if (list == nullptr) return schemes;
    for (const auto& scheme : *list)
        if (const std::string* text = scheme.as_string()) schemes.push_back(*text);
    return schemes;
}

}  // namespace

platform::Result<ServiceInit> DeepLinkService::init(const AppHandle& app) {
    links_ = make_deep_links(deep_link_schemes(app));
    // The launch URL becomes the current deep link; nobody listens yet.
    links_->take_arguments(app.args());
    return ServiceInit::proceed();
}

platform::Result<ServiceInit> SingleInstanceService::init(const AppHandle& app) {
    // The fallback with no schemes serves a shell without a deep-link service. links() is null
    // until that service's init has run, hence the order.
    auto* deep_links = app.service<DeepLinkService>();
    std::shared_ptr<platform::services::DeepLinks> links = deep_links ? deep_links->links() : make_deep_links({});
    // The handler holds its own app handle and a shared reference to the early-launch state rather
    // than this service, so it does not depend on the service's lifetime.
    auto handler = make_second_launch_handler(links, [app, early = early_]() -> platform::Status {
        // Answered by setup_done() instead, and reported there.
        if (early->defer()) return platform::ok_status();
        return reopen_main_window(app);
    });
    auto claim = platform::services::claim_single_instance(single_instance_names(), app.args(), std::move(handler),
                                                           second_launch_limits());
    // A second launch ends here with guard_ still empty. Its exit code is 0 unless the running
    // instance refused it; then the reporting function supplies the code.
    if (claim.role == platform::services::InstanceRole::SecondLaunch)
        return ServiceInit::exit_process(claim.refusal ? report_refused_launch(*claim.refusal) : 0);
    guard_ = std::move(claim.guard);
    return ServiceInit::proceed();
}

void SingleInstanceService::setup_done(const AppHandle& app) const {
    // False means there is no deferred launch to answer, so the window is not reopened without
    // cause.
    if (!early_->setup_done()) return;
    // Off the main thread, as on the single-instance thread: reopening may
    // have to start the runtime and wait for it.
    (void)platform::async::Runtime::shared().post_blocking(
        [app] { reopen_for_second_launch([app] { return reopen_main_window(app); }); });
}

void SingleInstanceService::before_restart(const AppHandle&) {
    // Gives up the claim before the new process starts, which could otherwise take itself for a
    // second launch and exit. A process that never got a guard has nothing to release.
    if (guard_) guard_->release();
}

platform::Result<ServiceInit> AutostartService::init(const AppHandle&) {
    auto autostart = build_autostart_plugin();
    // A failed build does not stop the start: autostart() then returns null, which its callers
    // must check.
    if (autostart.ok()) autostart_.emplace(std::move(autostart).value());
    return ServiceInit::proceed();
}

platform::Result<ServiceInit> LoggingService::init(const AppHandle&) {
    // Logging is set up before the hook, so messages forwarded by the hook find it ready.
    init_shell_logging();
    platform::shell::set_log_hook(
        [](platform::shell::LogLevel level, std::string_view domain, std::string_view message) {
            platform::log::Level mapped = platform::log::Level::Debug;
            switch (level) {
                case platform::shell::LogLevel::Error:
                    mapped = platform::log::Level::Error;
                    break;
                case platform::shell::LogLevel::Warn:
                    mapped = platform::log::Level::Warn;
                    break;
                case platform::shell::LogLevel::Info:
                    mapped = platform::log::Level::Info;
                    break;
                case platform::shell::LogLevel::Debug:
                    mapped = platform::log::Level::Debug;
                    break;
            }
            // The target is fixed, so the domain goes into the text: domain "tray" with message
            // "ready" is written as "tray: ready".
            std::string text(domain);
            text += ": ";
            text.append(message);
            platform::log::write(mapped, "platform_shell", text);
        });
    return ServiceInit::proceed();
}

}  // namespace lumovane
