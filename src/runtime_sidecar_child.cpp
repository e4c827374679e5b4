/*
 * Holds one child process id together with its wait status, so that the child is reaped at most
 * once through this handle. try_wait and wait store the status they collect; from then on both
 * answer from it and kill sends nothing, since the id may by then belong to another process. An id
 * of -1 marks an empty handle, which is what a move leaves behind.
 */
#include "src/runtime_sidecar_child.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace lumovane {

bool ExitStatus::success() const { return WIFEXITED(raw_) && WEXITSTATUS(raw_) == 0; }

std::optional<int> ExitStatus::code() const {
    if (WIFEXITED(raw_)) return WEXITSTATUS(raw_);
    return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
    if (WIFSIGNALED(raw_)) return WTERMSIG(raw_);
    return std::nullopt;
}

bool ExitStatus::core_dumped() const { return WIFSIGNALED(raw_) && WCOREDUMP(raw_); }

std::string ExitStatus::to_string() const {
    if (auto exit_code = code()) return "exit status: " + std::to_string(*exit_code);
    if (auto number = signal()) {
        std::string text = "signal: " + std::to_string(*number);
        // sigabbrev_np returns the name without its prefix, so signal 9 becomes "signal: 9
        // (SIGKILL)" on Linux; for an unknown number it returns null and the number stands alone.
        if (const char* abbrev = sigabbrev_np(*number)) {
            text += " (SIG";
            text += abbrev;
            text += ")";
        }
        if (core_dumped()) text += " (core dumped)";
        return text;
    }
    return "unrecognised wait status: " + std::to_string(raw_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far gets its last chance to be reaped here, before its id is
        // overwritten.
        release();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
    // Neither blocks nor kills: a child still running at this point keeps running without a
    // handle.
    if (pid_ > 0 && !status_) (void)try_wait();
    pid_ = -1;
    status_.reset();
}

platform::Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return platform::make_error("no child process");
    int raw = 0;
    for (;;) {
        pid_t got = ::waitpid(pid_, &raw, WNOHANG);
        if (got == pid_) {
            status_ = ExitStatus(raw);
            return status_;
        }
        // Still running is a successful result holding an empty optional, which callers must tell
        // apart from an error.
        if (got == 0) return std::optional<ExitStatus>();
        if (errno == EINTR) continue;
        return platform::make_error(std::strerror(errno));
    }
}

platform::Result<ExitStatus> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return platform::make_error("no child process");
    int raw = 0;
    for (;;) {
        pid_t got = ::waitpid(pid_, &raw, 0);
        if (got == pid_) {
            status_ = ExitStatus(raw);
            return *status_;
        }
        if (errno == EINTR) continue;
        return platform::make_error(std::strerror(errno));
    }
}

// Only sends the signal; the ended child stays unreaped until wait or try_wait collects it.
platform::Status ChildProcess::kill() {
    if (status_) return platform::ok_status();
    if (pid_ <= 0) return platform::make_error("no child process");
    if (::kill(pid_, SIGKILL) != 0) return platform::make_error(std::strerror(errno));
    return platform::ok_status();
}

}  // namespace lumovane
