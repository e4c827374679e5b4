#pragma once
// The local runtime's start as the windows and commands reach it. How the
// running shell starts its runtime is the application's wiring, which
// registers its starter as a shared state before the application is built.

#include "platform/core/result.h"
#include "platform/shell/app.h"

namespace lumovane {

class LocalRuntimeStarter {
public:
    virtual ~LocalRuntimeStarter() = default;

    // Starts the local runtime for the running shell, after any start under
    // way has ended. Blocks for the start: never call it on the main thread.
    virtual platform::Status start(const platform::shell::AppHandle& app) = 0;
    // Starts it, or, while a start is under way, waits for that start and
    // takes its outcome, so a failed start is not repeated behind it. Blocks
    // for the start: never call it on the main thread.
    virtual platform::Status start_or_join(const platform::shell::AppHandle& app) = 0;
};

inline LocalRuntimeStarter& local_runtime_starter(const platform::shell::AppHandle& app) {
    return app.state<LocalRuntimeStarter>();
}

}  // namespace lumovane
