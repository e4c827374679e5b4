#include "src/app/local_startup.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/guarded.h"
#include "platform/core/stderr_line.h"
#include "src/app/desktop_shutdown.h"
#include "src/app/test_hooks.h"
#include "src/state/app_handle.h"
#include "src/window/startup_failure.h"

namespace lumovane {

namespace {

// One start under way; its outcome, once known, goes to every caller that
// joined it.
struct StartInFlight {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<platform::Status> outcome;  // under mutex
};

// The start under way, if any.
platform::Guarded<std::shared_ptr<StartInFlight>>& current_start() {
    static platform::Guarded<std::shared_ptr<StartInFlight>> state;
    return state;
}

// The longest a start can take: each attempt's readiness deadline and the
// pause before a retry, with room for the launch and the credential key.
std::chrono::milliseconds start_bound(const LocalRuntimeContext& context) {
    constexpr int kAttempts = 3;
    constexpr std::chrono::milliseconds kLaunchSlack{30000};
    const auto deadline = context.ready_deadline.value_or(default_ready_deadline());
    return kAttempts * (deadline + context.retry_pause) + kLaunchSlack;
}

// Publishes the starter's outcome however its start ends, an exception
// included, so nobody who joined waits for a start that is over.
class PublishOnExit {
public:
    explicit PublishOnExit(std::shared_ptr<StartInFlight> start) : start_(std::move(start)) {}
    PublishOnExit(const PublishOnExit&) = delete;
    PublishOnExit& operator=(const PublishOnExit&) = delete;
    ~PublishOnExit() {
        {
            auto current = current_start().lock();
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
    std::shared_ptr<StartInFlight> start_;
};

}  // namespace

LocalRuntimeContext local_runtime_context(const platform::shell::AppHandle& app) {
    auto context = make_local_runtime_context(app_state(app), [](const Capability& capability) {
        return access_policy().add_capability(capability);
    });
    // A runtime that ended by itself: the start-up failure page says so (and
    // to quit and open the program again); nothing restarts it.
    context.on_unexpected_exit = [app](const std::string& failure_text) {
        auto posted = app.run_on_main_thread([app, failure_text] {
            if (desktop_shutdown(app).is_shutting_down()) return;
            auto shown = present_startup_failure(app, failure_text);
            if (!shown) platform::write_stderr_line("failed to show the desktop runtime's end: " + shown.error());
        });
        if (!posted) platform::write_stderr_line("failed to report the desktop runtime's end: " + posted.error());
    };
#ifdef LUMOVANE_TEST_HOOKS
    const AppTestHooks& hooks = app_test_hooks();
    if (hooks.ready_deadline) context.ready_deadline = *hooks.ready_deadline;
    if (hooks.stop_limits) set_sidecar_stop_limits(*hooks.stop_limits);
    if (hooks.any_port) context.preferred_port = 0;
    if (hooks.preferred_port) context.preferred_port = *hooks.preferred_port;
#endif
    return context;
}

platform::Status start_or_join_local_runtime(const platform::shell::AppHandle& app) {
    const LocalRuntimeContext context = local_runtime_context(app);
    std::shared_ptr<StartInFlight> joined;
    auto mine = std::make_shared<StartInFlight>();
    {
        auto current = current_start().lock();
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
    PublishOnExit publish(mine);
    platform::Status outcome = start_local_runtime(context);
    publish.publish(outcome);
    return outcome;
}

platform::Status DesktopLocalRuntimeStarter::start(const platform::shell::AppHandle& app) {
    return start_local_runtime(local_runtime_context(app));
}

platform::Status DesktopLocalRuntimeStarter::start_or_join(const platform::shell::AppHandle& app) {
    return start_or_join_local_runtime(app);
}

}  // namespace lumovane
