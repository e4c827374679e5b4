#pragma once
// Child processes: starting a program, and the handle
// that owns a started child. The handle remembers the exit status once it
// has reaped the child, so a reaped id (which the system may already have
// handed to another process) is never signalled or waited for again.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// A descriptor the child gets: the caller's `parent` as the child's `child`.
struct SpawnDescriptor {
    int child = -1;
    int parent = -1;
};

// What a child is started with. Every other descriptor above standard error
// is closed in the child whatever its close-on-exec flag, so nothing of the
// caller leaks into the program; signal dispositions are the defaults and
// the signal mask is empty, whatever the caller has set up for itself.
struct SpawnRequest {
    // argv[0] is looked up on PATH unless it holds a slash; no shell.
    std::vector<std::string> argv{};
    // NAME=value entries; none: the caller's environment.
    std::optional<std::vector<std::string>> environment{};
    // Standard streams not named here are the caller's.
    std::vector<SpawnDescriptor> descriptors{};
    // None: the caller's. A relative program path is still found from the
    // caller's folder.
    std::optional<std::filesystem::path> working_dir{};
    // A process group of its own, led by the child.
    bool own_process_group = false;
};

// Starts the program. Every step of the set-up is checked: a descriptor that
// cannot be handed over, a working folder that cannot be entered or a
// program that cannot be run fails the call, and no child is left running.
// The error is the system's text, for example "No such file or directory".
Result<ChildProcess> spawn(const SpawnRequest& request);
// Starts argv as spawn does, everything else the caller's, then waits for
// the program to end, at most `limit`: a program still running then is
// killed and the call fails.
Result<ExitStatus> run_program(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace platform::process
