#pragma once
// How the running shell starts its local runtime: the start context, whose
// capability goes to the access policy, and the starter that the windows and
// commands reach as a shared state.

#include "platform/shell/app.h"
#include "src/runtime/local/local_runtime.h"
#include "src/state/local_runtime_starter.h"

namespace lumovane {

// The local runtime's start context for the running shell: its capability
// goes to the application's access policy.
LocalRuntimeContext local_runtime_context(const platform::shell::AppHandle& app);

// Starts the local runtime (start_local_runtime). A caller that comes while
// a start is under way waits for that start and gets its outcome instead of
// beginning another, so a failed start is not repeated behind it. Blocks for
// the start: never call it on the main thread.
platform::Status start_or_join_local_runtime(const platform::shell::AppHandle& app);

// The two roads, as the windows and commands below the application reach
// them.
class DesktopLocalRuntimeStarter final : public LocalRuntimeStarter {
public:
    platform::Status start(const platform::shell::AppHandle& app) override;
    platform::Status start_or_join(const platform::shell::AppHandle& app) override;
};

}  // namespace lumovane
