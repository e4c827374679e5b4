#include "src/window/local_startup.h"

#include <chrono>
#include <cstdlib>

#include "src/state/app_handle.h"

namespace lumovane {

LocalRuntimeContext local_runtime_context(const platform::shell::AppHandle& app) {
    auto context = make_local_runtime_context(app_state(app), [](std::string_view json_text) {
        return access_policy().add_capability(json_text);
    });
#ifdef LUMOVANE_TEST_HOOKS
    if (const char* deadline = std::getenv("LUMOVANE_TEST_READY_DEADLINE_MS")) {
        char* end = nullptr;
        long ms = std::strtol(deadline, &end, 10);
        if (end != deadline && *end == '\0' && ms > 0) context.ready_deadline = std::chrono::milliseconds(ms);
    }
#endif
    return context;
}

}  // namespace lumovane
