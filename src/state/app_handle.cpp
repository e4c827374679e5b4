#include "src/state/app_handle.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/stderr_line.h"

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
        platform::write_stderr_line("fatal: the application context is used before it was built");
        std::abort();
    }
    return *context;
}

AccessPolicy& access_policy() { return *app_context().access_policy; }

}  // namespace lumovane
