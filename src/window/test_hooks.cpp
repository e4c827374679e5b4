#include "src/window/test_hooks.h"

#include <cstdlib>

namespace lumovane {
namespace {

std::optional<std::string> text(const char* value) {
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

WindowTestHooks read_window_test_hooks(const std::function<const char*(const char*)>& environment) {
    WindowTestHooks hooks;
    hooks.main_loop_probe_file = text(environment("LUMOVANE_TEST_MAIN_LOOP_PROBE"));
    if (const char* delay = environment("LUMOVANE_TEST_FIRST_SHOW_DELAY_MS")) hooks.first_show_delay_ms = std::atoi(delay);
    hooks.main_script_dir = text(environment("LUMOVANE_TEST_MAIN_SCRIPT_DIR"));
    return hooks;
}

const WindowTestHooks& window_test_hooks() {
    static const WindowTestHooks hooks = read_window_test_hooks([](const char* name) { return std::getenv(name); });
    return hooks;
}

}  // namespace lumovane
