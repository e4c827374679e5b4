#pragma once
// Test builds only: the environment variables through which the end-to-end
// tests steer the application's start, read in this one place.

#ifdef LUMOVANE_TEST_HOOKS
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "src/runtime/local/local_runtime.h"

namespace lumovane {

struct AppTestHooks {
    // LUMOVANE_TEST_READY_DEADLINE_MS: a positive whole number of milliseconds.
    std::optional<std::chrono::milliseconds> ready_deadline;
    // LUMOVANE_TEST_STOP_LIMITS_MS: "graceful,after_terminate", both positive.
    std::optional<LocalRuntimeStopLimits> stop_limits;
    // LUMOVANE_TEST_CONSOLE_TO_STDOUT (set at all): pages' console messages
    // go to standard output.
    bool console_messages_to_stdout = false;
    // LUMOVANE_TEST_ANY_PORT (set at all): the runtime takes a port the
    // system picks, not the preferred one, so that the shells of tests run
    // side by side never claim one another's port while a runtime starts.
    bool any_port = false;
    // LUMOVANE_TEST_PREFERRED_PORT: a port from 1 to 65535 that stands in
    // for the preferred one (a test holds it to see what a start does when
    // the preferred port is taken); it wins over LUMOVANE_TEST_ANY_PORT.
    std::optional<uint16_t> preferred_port;
    // LUMOVANE_TEST_SETUP_GATE: a path; the setup step begins only once
    // something is there (or kSetupGateLimit has passed), as it begins late
    // on a loaded machine, so that a test can make a launch arrive before it.
    std::optional<std::string> setup_gate;
};

inline constexpr std::chrono::minutes kSetupGateLimit{5};

// The hooks from an environment (a name's value, or null when unset).
AppTestHooks read_app_test_hooks(const std::function<const char*(const char*)>& environment);

// The process's hooks, read at the first call.
const AppTestHooks& app_test_hooks();

}  // namespace lumovane
#endif
