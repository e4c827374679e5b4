#pragma once
// Test builds only: the environment variables through which the end-to-end
// tests steer the main window, read in this one place.

#ifdef LUMOVANE_TEST_HOOKS
#include <functional>
#include <optional>
#include <string>

namespace lumovane {

struct WindowTestHooks {
    // LUMOVANE_TEST_MAIN_LOOP_PROBE: the file the main-loop probe writes to.
    std::optional<std::string> main_loop_probe_file;
    // LUMOVANE_TEST_FIRST_SHOW_DELAY_MS: how long the first show waits, so
    // the tray tests can open the panel before it (read as atoi does).
    std::optional<int> first_show_delay_ms;
    // LUMOVANE_TEST_MAIN_SCRIPT_DIR: where the main page's test scripts appear.
    std::optional<std::string> main_script_dir;
};

// The hooks from an environment (a name's value, or null when unset).
WindowTestHooks read_window_test_hooks(const std::function<const char*(const char*)>& environment);

// The process's hooks, read at the first call.
const WindowTestHooks& window_test_hooks();

}  // namespace lumovane
#endif
