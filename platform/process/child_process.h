#pragma once
// Child processes: starting a program from the search path, and the handle
// that owns a started child. The handle remembers the exit status once it
// has reaped the child, so a reaped id (which the system may already have
// handed to another process) is never signalled or waited for again.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"

namespace platform::process {

// How a reaped child ended: the raw status of waitpid().
class ExitStatus {
public:
    explicit ExitStatus(int raw) : raw_(raw) {}
    // From waitid()'s report (si_code and si_status) of an ended child.
    static ExitStatus from_wait_info(int code, int status);

    bool success() const;
    std::optional<int> code() const;
    std::optional<int> signal() const;
    bool core_dumped() const;
    int raw() const { return raw_; }

    // "exit status: 3", or "signal: 9 (SIGKILL)" with " (core dumped)" when a
    // core was written.
    std::string to_string() const;

    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

private:
    int raw_;
};

class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    // Never signals. A child that has already ended is reaped without
    // blocking; one that still runs is left alone.
    ~ChildProcess();

    bool valid() const { return pid_ > 0; }
    uint32_t id() const { return static_cast<uint32_t>(pid_); }
    // The cached status once the child has been reaped.
    std::optional<ExitStatus> exit_status() const { return status_; }

    // Without blocking: the exit status when the child has ended, else none.
    Result<std::optional<ExitStatus>> try_wait();
    // The same without reaping: an ended child stays a zombie, so its id, and
    // the id of the process group it leads, pass to no other process until
    // try_wait(), wait() or the destructor reaps it.
    Result<std::optional<ExitStatus>> peek_exit() const;
    // Blocks until the child has ended, without reaping it.
    Result<ExitStatus> wait_unreaped() const;
    // Blocks until the child has ended.
    Result<ExitStatus> wait();
    // SIGKILL, unless the child has already been reaped (then nothing).
    Status kill();
    // Pauses for `limit`, ending early when the child exits. Reaps nothing.
    void pause_until_exit(std::chrono::milliseconds limit) const;
    // Gives the child up unreaped, for a caller that reaps it itself (a GLib
    // child watch); the handle is left empty.
    pid_t hand_over();

private:
    void reap_if_ended();

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

// Starts argv[0] (looked up on PATH) with argument vector semantics (no
// shell), the caller's environment, working directory and standard streams,
// default signal dispositions and an empty signal mask. Descriptors above
// standard error are closed in the child whatever their close-on-exec flag,
// so nothing of the caller leaks into helper programs. The error is the
// system's text for the failure, for example "No such file or directory".
Result<ChildProcess> spawn_program(const std::vector<std::string>& argv);
// spawn_program, then waits for the program to end, at most `limit`: a
// program still running then is killed and the call fails.
Result<ExitStatus> run_program(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace platform::process
