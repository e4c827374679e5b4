#include "src/app/desktop_shutdown.h"

#include "platform/core/stderr_line.h"
#include "src/runtime/local/local_runtime.h"
#include "src/state/app_handle.h"
#include "src/window/window_state_service.h"

namespace lumovane {

using platform::shell::AppHandle;

bool DesktopShutdown::mark_begun() { return !begun_.exchange(true, std::memory_order_seq_cst); }

bool DesktopShutdown::begin(const AppHandle& app) {
    if (!mark_begun()) return false;
    auto saved = save_main_window_state(app);
    if (!saved) platform::write_stderr_line("failed to save main window state before shutdown: " + saved.error());
    return true;
}

bool DesktopShutdown::is_shutting_down() const { return begun_.load(std::memory_order_seq_cst); }

bool DesktopShutdown::begin_restart_shutdown(const AppHandle& app) {
    if (!begin(app)) return false;
    stop_local_runtime(app_state(app));
    return true;
}

platform::Status DesktopShutdown::restart(const AppHandle& app) { return app.restart(); }

// The runtime is stopped and the shutdown marked, so Quit would do nothing
// more: the exit request ends the process at once.
void DesktopShutdown::exit_after_failed_restart(const AppHandle& app) { app.exit(0); }

void DesktopShutdown::exit_sequence_running() { sequence_ = ExitSequence::Running; }

void DesktopShutdown::exit_sequence_finished() { sequence_ = ExitSequence::Finished; }

bool DesktopShutdown::holds_back_exit(std::optional<int> requested_code) const {
    const ExitSequence sequence = sequence_.load();
    const bool own_code = requested_code.value_or(0) == exit_code();
    return sequence == ExitSequence::Running || (sequence == ExitSequence::Finished && !own_code);
}

void DesktopShutdown::keep_exit_code(int code) {
    if (code == 0) return;
    int expected = 0;
    failure_exit_code_.compare_exchange_strong(expected, code);
}

int DesktopShutdown::exit_code() const { return failure_exit_code_.load(); }

}  // namespace lumovane
