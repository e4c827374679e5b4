#pragma once
// The shell's shutdown as the parts below the application reach it. The
// application owns the shutdown and registers its control as a shared state
// before the application is built, so a command or the tray asks it rather
// than keeping a flag of its own.

#include "platform/core/result.h"
#include "platform/shell/app.h"

namespace lumovane {

class ShutdownControl {
public:
    virtual ~ShutdownControl() = default;

    // True once a shutdown has begun: the exit sequence, or one that ends in
    // a restart.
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
};

inline ShutdownControl& shutdown_control(const platform::shell::AppHandle& app) {
    return app.state<ShutdownControl>();
}

}  // namespace lumovane
