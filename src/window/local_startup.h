#pragma once
// How the shell's windows reach the local runtime: its start context for the
// running application, whose capability goes to the access policy, and the
// one road by which they start it.

#include "platform/shell/app.h"
#include "src/runtime/local/local_runtime.h"

namespace lumovane {

// The local runtime's start context for the running shell: its capability
// goes to the application's access policy.
LocalRuntimeContext local_runtime_context(const platform::shell::AppHandle& app);

// Starts the local runtime (start_local_runtime). A caller that comes while
// a start is under way waits for that start and gets its outcome instead of
// beginning another, so a failed start is not repeated behind it. Blocks for
// the start: never call it on the main thread.
platform::Status start_or_join_local_runtime(const platform::shell::AppHandle& app);

}  // namespace lumovane
