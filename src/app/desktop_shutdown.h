#pragma once
// The one owner of the shell's shutdown: whether it has begun, where the exit
// sequence is, and the code the process ends with. Registered as a shared
// state at start; the parts below the application reach it through the
// shell's ports (src/state/shell_ports.h), which main builds on it.

#include <atomic>
#include <optional>

#include "platform/shell/app.h"

namespace lumovane {

class DesktopShutdown final {
public:
    // Marks the shutdown as begun; true only for the one call that set it.
    bool mark_begun();
    // Marks the shutdown and saves the main window's size and position; true
    // only for the call that began it, which performs the exit.
    bool begin(const platform::shell::AppHandle& app);

    // As the shell's ports describe them.
    bool is_shutting_down() const;
    bool begin_restart_shutdown(const platform::shell::AppHandle& app);
    platform::Status restart(const platform::shell::AppHandle& app);
    void exit_after_failed_restart(const platform::shell::AppHandle& app);

    // The exit sequence has hidden the surfaces and stops the runtime: until
    // it has finished, no other exit request may end the process.
    void exit_sequence_running();
    // The runtime has stopped; the sequence asks for the exit with its code.
    void exit_sequence_finished();
    // Whether an exit request that comes once the shutdown has begun is held
    // back: any while the exit sequence runs, and afterwards any that does
    // not carry the sequence's own code. A shutdown begun for a restart lets
    // every request through.
    bool holds_back_exit(std::optional<int> requested_code) const;

    // Keeps a failed start's exit code for the exit sequence; the first
    // non-zero code stays, zero is never kept.
    void keep_exit_code(int code);
    // The code the exit sequence ends with: 0, unless a failed start asked to
    // end with another code (a failed start is never reported as success).
    int exit_code() const;

private:
    enum class ExitSequence { NotStarted, Running, Finished };

    std::atomic<bool> begun_{false};
    std::atomic<ExitSequence> sequence_{ExitSequence::NotStarted};
    std::atomic<int> failure_exit_code_{0};
};

inline DesktopShutdown& desktop_shutdown(const platform::shell::AppHandle& app) {
    return app.state<DesktopShutdown>();
}

}  // namespace lumovane
