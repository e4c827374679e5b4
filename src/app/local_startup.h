#pragma once
// The local start: from the setup step's choice of the local runtime to the
// main window on the runtime's page, and the starts through which the
// windows and commands start the runtime again (the shell's ports).

#include "context/shell_constants.h"
#include "platform/shell/app.h"

namespace lumovane {

// Builds the main window on the loading page while the thread
// `lumovane-local-runtime-startup` starts the local runtime, then sends the
// window to the runtime's URL on the main thread. Main thread (checked);
// never waits for the runtime.
platform::Status open_local_runtime(const platform::shell::AppHandle& app, MainWindowStart start);

// Starts the local runtime (start_local_runtime). A caller that comes while
// a start is under way waits for that start and gets its outcome instead of
// beginning another, so a failed start is not repeated behind it. Blocks for
// the start: never call it on the main thread.
platform::Status start_or_join_local_runtime(const platform::shell::AppHandle& app);

// Starts the local runtime for the running shell (start_local_runtime with
// the shell's settings), after any start under way has ended. Blocks for the
// start: never call it on the main thread.
platform::Status start_shell_local_runtime(const platform::shell::AppHandle& app);

}  // namespace lumovane
