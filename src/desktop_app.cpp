/*
 * Keeps the process-wide application context in one function-local slot and hands out references
 * into it. install_app_context has to run before app_context or access_policy, because reading the
 * empty slot ends the process. The local runtime's context gets a callback that looks up the
 * access policy only when it is called.
 */
#include "src/desktop_app.h"

#include <cstdio>
#include <chrono>
#include <cstdlib>

namespace lumovane {
namespace {
std::shared_ptr<const AppContext>& context_slot() {
    static std::shared_ptr<const AppContext> context;
    return context;
}
}  // namespace

void install_app_context(std::shared_ptr<const AppContext> context) { context_slot() = std::move(context); }

const AppContext& app_context() {
    auto& context = context_slot();
    if (!context) {
        std::fputs("fatal: the application context is used before it was built\n", stderr);
        std::abort();
    }
    return *context;
}

AccessPolicy& access_policy() { return *app_context().access_policy; }

LocalRuntimeContext local_runtime_context(const platform::shell::AppHandle& app) {
    auto context = make_local_runtime_context(app_state(app), [](std::string_view json_text) {
        return access_policy().add_capability(json_text);
    });
#ifdef LUMOVANE_TEST_HOOKS
    if (const char* deadline = std::getenv("LUMOVANE_TEST_READY_DEADLINE_MS")) {
        char* end = nullptr;
        long ms = std::strtol(deadline, &end, 10);
        // The whole text must be a positive number: "250" sets 250 ms, while "250ms", "0" and an
        // empty value leave the deadline unchanged.
        if (end != deadline && *end == '\0' && ms > 0) context.ready_deadline = std::chrono::milliseconds(ms);
    }
#endif
    return context;
}

}  // namespace lumovane
