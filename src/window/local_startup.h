#pragma once
// How the shell's windows reach the local runtime: its start context for the
// running application, whose capability goes to the access policy.

#include "platform/shell/app.h"
#include "src/runtime/local/local_runtime.h"

namespace lumovane {

// The local runtime's start context for the running shell: its capability
// goes to the application's access policy.
LocalRuntimeContext local_runtime_context(const platform::shell::AppHandle& app);

}  // namespace lumovane
