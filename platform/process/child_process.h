#pragma once
// A started child process, owned by exactly one handle. The handle remembers
// the exit status once it has reaped the child, so a reaped id (which the
// system may already have handed to another process) is never signalled or
// waited for again.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/result.h"

namespace lumovane {

// How a reaped child ended: the raw status of waitpid().
class ExitStatus {
public:
    explicit ExitStatus(int raw) : raw_(raw) {}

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
    platform::Result<std::optional<ExitStatus>> try_wait();
    // Blocks until the child has ended.
    platform::Result<ExitStatus> wait();
    // SIGKILL, unless the child has already been reaped (then nothing).
    platform::Status kill();
    // Pauses for `limit`, ending early when the child exits. Reaps nothing.
    void pause_until_exit(std::chrono::milliseconds limit) const;

private:
    void release();

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

}  // namespace lumovane
