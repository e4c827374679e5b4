#pragma once
// Test builds only: the environment variables through which the end-to-end
// tests steer the updater, read in this one place.

#ifdef LUMOVANE_TEST_HOOKS
#include <functional>
#include <optional>
#include <string>

namespace lumovane {

struct UpdaterTestHooks {
    // LUMOVANE_TEST_UPDATE_WINDOW_SCRIPT: script added to the update
    // window's, so the tests can watch what the page shows.
    std::optional<std::string> update_window_script;
    // LUMOVANE_TEST_UPDATE_SWAP_GATE (not empty): the file whose appearance
    // lets a staged install go on to the swap.
    std::optional<std::string> swap_gate_file;
    // LUMOVANE_TEST_CRASH_BEFORE_UPDATE_SWAP=1: the process kills itself
    // between unpacking and the swap.
    bool crash_before_swap = false;
};

// The hooks from an environment (a name's value, or null when unset).
UpdaterTestHooks read_updater_test_hooks(const std::function<const char*(const char*)>& environment);

// The process's hooks, read at the first call.
const UpdaterTestHooks& updater_test_hooks();

}  // namespace lumovane
#endif
