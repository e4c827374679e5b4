#include "src/window/test_hooks.h"

#include <cstdlib>
#include <cstring>

namespace lumovane {
namespace {

std::optional<std::chrono::milliseconds> positive_milliseconds(const char* text) {
    if (text == nullptr) return std::nullopt;
    char* end = nullptr;
    long ms = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || ms <= 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

std::optional<SidecarStopLimits> stop_limits(const char* text) {
    if (text == nullptr) return std::nullopt;
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr) return std::nullopt;
    auto graceful = positive_milliseconds(std::string(text, comma).c_str());
    auto after_terminate = positive_milliseconds(comma + 1);
    if (!graceful || !after_terminate) return std::nullopt;
    return SidecarStopLimits{*graceful, *after_terminate};
}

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
    hooks.ready_deadline = positive_milliseconds(environment("LUMOVANE_TEST_READY_DEADLINE_MS"));
    hooks.stop_limits = stop_limits(environment("LUMOVANE_TEST_STOP_LIMITS_MS"));
    return hooks;
}

const WindowTestHooks& window_test_hooks() {
    static const WindowTestHooks hooks = read_window_test_hooks([](const char* name) { return std::getenv(name); });
    return hooks;
}

}  // namespace lumovane
