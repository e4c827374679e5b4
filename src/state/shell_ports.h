#pragma once
// The application's own wiring as the parts below it reach it: the shutdown,
// which the application owns, and the local runtime's start, which it sets
// up. One struct holds every port; main builds the one implementation and
// the shell's builder takes it at construction, so a port left out does not
// compile and none is looked up that could be missing.

#include <memory>

#include "platform/core/result.h"
#include "platform/shell/app.h"

namespace lumovane {

struct ShellPorts {
    virtual ~ShellPorts() = default;

    // The shutdown. True once one has begun: the exit sequence, or one that
    // ends in a restart.
    virtual bool is_shutting_down() const = 0;
    // Begins a shutdown that ends in a restart: marks it, saves the main
    // window's size and position and stops the local runtime. True only for
    // the call that began it; any other does nothing, since the shutdown
    // under way ends or restarts the process itself.
    virtual bool begin_restart_shutdown(const platform::shell::AppHandle& app) = 0;
    // Restarts the program after such a shutdown; comes back only when the
    // restart failed.
    virtual platform::Status restart(const platform::shell::AppHandle& app) = 0;
    // Ends the process after such a shutdown whose restart failed: the
    // runtime is stopped already, so nothing is left to wait for.
    virtual void exit_after_failed_restart(const platform::shell::AppHandle& app) = 0;

    // The local runtime's start. Starts it for the running shell, after any
    // start under way has ended. Blocks for the start: never call it on the
    // main thread.
    virtual platform::Status start_local_runtime(const platform::shell::AppHandle& app) = 0;
    // Starts it, or, while a start is under way, waits for that start and
    // takes its outcome, so a failed start is not repeated behind it. Blocks
    // for the start: never call it on the main thread.
    virtual platform::Status start_or_join_local_runtime(const platform::shell::AppHandle& app) = 0;
};

// The shell's application builder: the platform's, with the shell's central
// state (AppState) and its ports registered from the start.
class ShellAppBuilder : public platform::shell::AppBuilder {
public:
    // `ports` is not null.
    ShellAppBuilder(platform::shell::AppConfig config, std::shared_ptr<ShellPorts> ports);
};

// The ports of an application that ShellAppBuilder built.
inline ShellPorts& shell_ports(const platform::shell::AppHandle& app) { return app.state<ShellPorts>(); }

}  // namespace lumovane
