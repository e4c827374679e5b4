#include "src/app/local_startup.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/async/main_thread.h"
#include "platform/async/runtime.h"
#include "platform/core/guarded.h"
#include "platform/core/stderr_line.h"
#include "platform/core/thread_name.h"
#include "src/app/desktop_shutdown.h"
#include "src/app/test_hooks.h"
#include "src/runtime/local/local_runtime.h"
#include "src/state/app_handle.h"
#include "src/state/startup_trace.h"
#include "src/window/main_window.h"
#include "src/window/startup_failure.h"
#include "src/window/startup_failure_text.h"

// The local start, in the order its steps run:
//   on the main thread, open_local_runtime:
//     1. launch_start_thread: the thread that starts the runtime meanwhile;
//     2. show_loading_page: the main window on the loading page, handed to
//        that thread once built;
//   on the start thread, run_start_thread (a failure goes to the failure
//   page, a shutdown cancels):
//     3. read_start_context: what the start needs from the running shell;
//     4. start_or_join_local_runtime: a ready runtime, or the outcome of the
//        start under way;
//     5. await_loading_window: the window of step 2;
//     6. start_still_wanted: the runtime kept only for a start not ended by
//        a shutdown or a failure;
//   back on the main thread:
//     7. show_runtime_page: the main window on the runtime's URL.

namespace lumovane {

using platform::Status;
using platform::shell::AppHandle;

namespace {

void run_start_thread(const AppHandle& app, std::future<void> window_built);

// Step 1. The runtime starts while the main thread builds the window.
Status launch_start_thread(const AppHandle& app, std::future<void> window_built) {
    try {
        std::thread([app, window_built = std::move(window_built)]() mutable {
            platform::name_this_thread("lumovane-local-runtime-startup");
            run_start_thread(app, std::move(window_built));
        }).detach();
    } catch (const std::system_error& e) {
        return platform::make_error(e.what());
    }
    return {};
}

// Step 2. A window that is not built drops the hand-off unset, which tells
// the start thread so.
Status show_loading_page(const AppHandle& app, MainWindowStart start, std::promise<void>& hand_off) {
    auto built = build_main_window(app, std::string(kStartupLoadingPageUrl), start);
    if (!built) return built;
    record_startup_phase("bootstrap_webview_built");
    try {
        hand_off.set_value();
    } catch (const std::future_error&) {
    }
    return {};
}

// Step 3. Its capability goes to the application's access policy.
LocalRuntimeContext read_start_context(const AppHandle& app) {
    auto context = make_local_runtime_context(
        app_state(app), [app](const Capability& capability) { return access_policy(app).add_capability(capability); });
    // A runtime that ended by itself: the failure page says the service
    // stopped and offers to start it again; nothing restarts it unasked.
    context.on_unexpected_exit = [app](const std::string& failure_text) {
        auto posted = app.run_on_main_thread([app, failure_text] {
            if (desktop_shutdown(app).is_shutting_down()) return;
            auto shown = present_runtime_stop(app, failure_text);
            if (!shown) platform::write_stderr_line("failed to show the desktop runtime's end: " + shown.error());
        });
        if (!posted) platform::write_stderr_line("failed to report the desktop runtime's end: " + posted.error());
    };
#ifdef LUMOVANE_TEST_HOOKS
    const AppTestHooks& hooks = app_test_hooks();
    if (hooks.ready_deadline) context.ready_deadline = *hooks.ready_deadline;
    if (hooks.stop_limits) set_local_runtime_stop_limits(*hooks.stop_limits);
    if (hooks.any_port) context.preferred_port = 0;
    if (hooks.preferred_port) context.preferred_port = *hooks.preferred_port;
#endif
    return context;
}

// The longest a start can take: each attempt's readiness deadline and the
// pause before a retry, with room for the launch and the credential key.
std::chrono::milliseconds start_bound(const LocalRuntimeContext& context) {
    constexpr std::chrono::milliseconds kLaunchSlack{30000};
    const auto deadline = context.ready_deadline.value_or(default_ready_deadline());
    return kLocalRuntimeStartAttempts * (deadline + context.retry_pause) + kLaunchSlack;
}

// Publishes the starter's outcome however its start ends, an exception
// included, so nobody who joined waits for a start that is over.
class PublishOnExit {
public:
    PublishOnExit(AppState& state, std::shared_ptr<LocalRuntimeStartInFlight> start)
        : state_(state), start_(std::move(start)) {}
    PublishOnExit(const PublishOnExit&) = delete;
    PublishOnExit& operator=(const PublishOnExit&) = delete;
    ~PublishOnExit() {
        {
            auto current = state_.local_runtime_start.lock();
            if (*current == start_) current->reset();
        }
        {
            std::lock_guard lock(start_->mutex);
            if (!start_->outcome) start_->outcome = platform::make_error("the local runtime start ended unexpectedly");
        }
        start_->finished.notify_all();
    }
    void publish(const platform::Status& outcome) {
        std::lock_guard lock(start_->mutex);
        start_->outcome = outcome;
    }

private:
    AppState& state_;
    std::shared_ptr<LocalRuntimeStartInFlight> start_;
};

}  // namespace

// Step 4.
Status start_or_join_local_runtime(const AppHandle& app) {
    const LocalRuntimeContext context = read_start_context(app);
    std::shared_ptr<LocalRuntimeStartInFlight> joined;
    auto mine = std::make_shared<LocalRuntimeStartInFlight>();
    {
        auto current = app_state(app).local_runtime_start.lock();
        if (*current) {
            joined = *current;
        } else {
            *current = mine;
        }
    }
    if (joined) {
        std::unique_lock lock(joined->mutex);
        if (!joined->finished.wait_for(lock, start_bound(context), [&] { return joined->outcome.has_value(); }))
            return platform::make_error("the local runtime start under way did not finish in time");
        return *joined->outcome;
    }
    PublishOnExit publish(app_state(app), mine);
    Status outcome = start_local_runtime(context);
    publish.publish(outcome);
    return outcome;
}

namespace {

// Step 5. False when the main thread could not build it.
bool await_loading_window(std::future<void> window_built) {
    try {
        window_built.get();
    } catch (const std::future_error&) {
        return false;
    }
    return true;
}

// Step 6. A failed start (a setup error after the runtime start began) is
// terminal: the failure page stays and the runtime goes.
bool start_still_wanted(const AppHandle& app) {
    return !desktop_shutdown(app).is_shutting_down() && !startup_failure(app_state(app));
}

// Step 7, on the main thread.
void show_runtime_page(const AppHandle& app, const std::string& href, std::uint64_t pages_before) {
    PLATFORM_EXPECT_MAIN_THREAD();
    if (startup_failure(app_state(app))) {
        // Recorded after step 6; never stop on the main thread.
        platform::async::Runtime::shared().post_blocking([app] { stop_local_runtime(app_state(app)); });
        return;
    }
    // A page asked for while the runtime started (a tray action waiting
    // for this start) is what the user wants to see, not the root.
    if (main_window_pages_asked(app) != pages_before) return;
    record_startup_phase("runtime_navigation_started");
    auto loaded = load_url_in_main_window(app, href);
    if (!loaded) dispatch_startup_failure(app, std::move(loaded).take_error());
}

// Steps 3 to 7.
Status start_and_show_runtime(const AppHandle& app, std::future<void> window_built) {
    const std::uint64_t pages_before = main_window_pages_asked(app);
    auto started = start_or_join_local_runtime(app);
    if (!await_loading_window(std::move(window_built))) {
        stop_local_runtime(app_state(app));
        return {};
    }
    if (!started) return started;
    if (!start_still_wanted(app)) {
        stop_local_runtime(app_state(app));
        return {};
    }
    auto url = TRY(local_runtime_url(app_state(app)));
    std::string href = url.href();
    return app.run_on_main_thread([app, href, pages_before] { show_runtime_page(app, href, pages_before); });
}

void run_start_thread(const AppHandle& app, std::future<void> window_built) {
    auto cancelled = [&app] {
        stop_local_runtime(app_state(app));
        record_startup_phase("runtime_startup_cancelled");
    };
    try {
        auto result = start_and_show_runtime(app, std::move(window_built));
        if (result) return;
        if (desktop_shutdown(app).is_shutting_down()) {
            cancelled();
        } else {
            dispatch_startup_failure(app, std::move(result).take_error(), EarlierFailure::Keep);
        }
    } catch (...) {
        auto text = startup_failure_panic_text(std::current_exception());
        if (desktop_shutdown(app).is_shutting_down()) {
            cancelled();
        } else {
            dispatch_startup_failure(app, platform::make_error("panic during local runtime startup: " + text),
                                     EarlierFailure::Keep);
        }
    }
}

}  // namespace

Status open_local_runtime(const AppHandle& app, MainWindowStart start) {
    PLATFORM_EXPECT_MAIN_THREAD();
    std::promise<void> hand_off;
    TRY_STATUS(launch_start_thread(app, hand_off.get_future()));
    return show_loading_page(app, start, hand_off);
}

Status start_shell_local_runtime(const AppHandle& app) { return start_local_runtime(read_start_context(app)); }

}  // namespace lumovane
