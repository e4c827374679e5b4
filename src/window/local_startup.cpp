/*
 * Prepares what the local runtime needs to start inside this shell: where its capability is
 * registered and what happens when it ends unexpectedly. Test builds can also shorten or lengthen
 * its time limits through the environment.
 */
#include "src/window/local_startup.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/core/stderr_line.h"
#include "src/state/app_handle.h"
#include "src/window/startup_failure.h"

namespace lumovane {

#ifdef LUMOVANE_TEST_HOOKS
namespace {

std::optional<std::chrono::milliseconds> test_milliseconds(const char* text) {
    if (text == nullptr) return std::nullopt;
    char* end = nullptr;
    long ms = std::strtol(text, &end, 10);
    // The whole text must be one positive number: "", "0", "-5" and "20ms" all give nothing, which
    // leaves the limit in force unchanged.
    if (end == text || *end != '\0' || ms <= 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

}  // namespace
#endif

LocalRuntimeContext local_runtime_context(const platform::shell::AppHandle& app) {
    auto context = make_local_runtime_context(app_state(app), [](std::string_view json_text) {
        return access_policy().add_capability(json_text);
    });
    // A runtime that ended by itself: the start-up failure page says so (and
    // to quit and open the program again); nothing restarts it.
    context.on_unexpected_exit = [app](const std::string& failure_text) {
        auto posted = app.run_on_main_thread([app, failure_text] {
            // Tested inside the posted task, not before posting, so that a shutdown begun while
            // the task was waiting still suppresses the failure page.
            if (is_shutting_down(app_state(app))) return;
            auto shown = present_startup_failure(app, failure_text);
            if (!shown) platform::write_stderr_line("failed to show the desktop runtime's end: " + shown.error());
        });
        if (!posted) platform::write_stderr_line("failed to report the desktop runtime's end: " + posted.error());
    };
#ifdef LUMOVANE_TEST_HOOKS
    if (auto ms = test_milliseconds(std::getenv("LUMOVANE_TEST_READY_DEADLINE_MS"))) context.ready_deadline = *ms;
    // "graceful,after_terminate" in milliseconds.
    if (const char* limits = std::getenv("LUMOVANE_TEST_STOP_LIMITS_MS")) {
        const char* comma = std::strchr(limits, ',');
        // The first number is copied out up to the comma, because the parser refuses trailing
        // characters. "500,200" gives 500 and 200; if either half is unusable, neither limit is
        // changed.
        auto graceful = comma ? test_milliseconds(std::string(limits, comma).c_str()) : std::nullopt;
        auto after_terminate = comma ? test_milliseconds(comma + 1) : std::nullopt;
        if (graceful && after_terminate) set_sidecar_stop_limits({*graceful, *after_terminate});
    }
#endif
    return context;
}

}  // namespace lumovane
