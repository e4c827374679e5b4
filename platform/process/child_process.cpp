/*
 * Starts programs with posix_spawnp and tracks each child through a handle that owns its process
 * id. spawn() turns a request into file actions and attributes and returns a ChildProcess, on
 * which the caller polls, blocks, peeks or kills. Reaping goes through try_wait() or wait(), which
 * store the status; from then on the handle answers from that copy and makes no more system calls
 * on the id. peek_exit() and wait_unreaped() go through waitid() instead and leave the child to be
 * reaped later. run_program() combines these steps into one call with a time limit.
 */
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/core/os_error.h"
#include "platform/core/unique_fd.h"

extern char** environ;

namespace platform::process {

// Rebuilds the raw layout so that the W* macros used by the accessors work on statuses from
// waitid() too. Exit code 3 becomes 0x300, signal 9 stays 9, and signal 11 with a core becomes
// 0x8b, that is 11 with bit 0x80 set.
ExitStatus ExitStatus::from_wait_info(int code, int status) {
    // The status waitpid() would give: the code in the second byte, or the
    // signal with the core flag.
    switch (code) {
        case CLD_EXITED: return ExitStatus((status & 0xff) << 8);
        case CLD_DUMPED: return ExitStatus((status & 0x7f) | 0x80);
        default: return ExitStatus(status & 0x7f);
    }
}

bool ExitStatus::success() const { return WIFEXITED(raw_) && WEXITSTATUS(raw_) == 0; }

std::optional<int> ExitStatus::code() const {
    if (WIFEXITED(raw_)) return WEXITSTATUS(raw_);
    return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
    if (WIFSIGNALED(raw_)) return WTERMSIG(raw_);
    return std::nullopt;
}

// The core flag means something only for a child ended by a signal, so that is tested first.
bool ExitStatus::core_dumped() const { return WIFSIGNALED(raw_) && WCOREDUMP(raw_); }

std::string ExitStatus::to_string() const {
    if (auto exit_code = code()) return "exit status: " + std::to_string(*exit_code);
    if (auto number = signal()) {
        std::string text = "signal: " + std::to_string(*number);
        // sigabbrev_np gives null for a number without an abbreviation, and the text then holds
        // the number alone.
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

// The exchange empties the source. A moved-from optional would still hold its value, and a kept id
// would let two handles reap the same child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is reaped if it has ended; if it still runs it is let go without a
        // signal, as in the destructor.
        reap_if_ended();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { reap_if_ended(); }

void ChildProcess::reap_if_ended() {
    if (pid_ > 0 && !status_) (void)try_wait();
    pid_ = -1;
    status_.reset();
}

// With the id gone from the handle, its destructor cannot reap the child before the new owner
// does.
pid_t ChildProcess::hand_over() {
    status_.reset();
    return std::exchange(pid_, -1);
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return make_error("no child process");
    int raw = 0;
    for (;;) {
        pid_t got = ::waitpid(pid_, &raw, WNOHANG);
        if (got == pid_) {
            status_ = ExitStatus(raw);
            return status_;
        }
        // With WNOHANG, zero means the child exists but has not ended yet.
        if (got == 0) return std::optional<ExitStatus>();
        if (errno == EINTR) continue;
        return os_error(errno);
    }
}

namespace {

// WNOWAIT leaves the ended child as a zombie. With WNOHANG in `flags` the call returns at once,
// and with 0 it blocks until the child ends.
Result<std::optional<ExitStatus>> wait_info(pid_t pid, int flags) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags) == 0) {
            // waitid() also returns 0 when WNOHANG finds nothing to report; only the zero si_pid
            // tells that case from an ended child.
            if (info.si_pid == 0) return std::optional<ExitStatus>();
            return std::optional<ExitStatus>(ExitStatus::from_wait_info(info.si_code, info.si_status));
        }
        if (errno == EINTR) continue;
        return os_error(errno);
    }
}

}  // namespace

Result<std::optional<ExitStatus>> ChildProcess::peek_exit() const {
    if (status_) return status_;
    if (pid_ <= 0) return make_error("no child process");
    return wait_info(pid_, WNOHANG);
}

Result<ExitStatus> ChildProcess::wait_unreaped() const {
    if (status_) return *status_;
    if (pid_ <= 0) return make_error("no child process");
    auto ended = TRY(wait_info(pid_, 0));
    if (!ended) return make_error("no child process");
    return *ended;
}

Result<ExitStatus> ChildProcess::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return make_error("no child process");
    int raw = 0;
    for (;;) {
        pid_t got = ::waitpid(pid_, &raw, 0);
        if (got == pid_) {
            status_ = ExitStatus(raw);
            return *status_;
        }
        if (errno == EINTR) continue;
        return os_error(errno);
    }
}

Status ChildProcess::kill() {
    if (status_) return ok_status();
    // Besides an empty handle this keeps -1 away from ::kill, where it would address every process
    // the caller may signal.
    if (pid_ <= 0) return make_error("no child process");
    if (::kill(pid_, SIGKILL) != 0) return os_error(errno);
    return ok_status();
}

void ChildProcess::pause_until_exit(std::chrono::milliseconds limit) const {
    if (status_ || pid_ <= 0) return;
    // A pidfd becomes readable when the process ends (pidfds are always
    // close-on-exec). Without one, the pause simply lasts its full length.
    platform::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (!pidfd) {
        std::this_thread::sleep_for(limit);
        return;
    }
    pollfd watch{pidfd.get(), POLLIN, 0};
    // The deadline is fixed once, so a poll interrupted by a signal resumes with the time left and
    // not with the full limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        // Both an ended child and a timeout finish the pause; the caller learns which it was from
        // try_wait() or peek_exit().
        if (ready >= 0 || errno != EINTR) return;
    }
}

}  // namespace platform::process

namespace platform::process {

namespace {

// The file actions or the attributes of one posix_spawn call, destroyed
// with their owner whichever way the start ends; a failed set-up is kept as
// its error code.
template <typename T, int (*init)(T*), int (*destroy)(T*)>
class SpawnSetting {
public:
    SpawnSetting() : error_(init(&value_)) {}
    // Only a value whose init succeeded may be destroyed. Copying is deleted because two owners
    // would destroy the same value twice.
    ~SpawnSetting() {
        if (error_ == 0) destroy(&value_);
    }
    SpawnSetting(const SpawnSetting&) = delete;
    SpawnSetting& operator=(const SpawnSetting&) = delete;
    int error() const { return error_; }
    T* get() { return &value_; }

private:
    T value_{};
    int error_;
};

using SpawnActions =
    SpawnSetting<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnSetting<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Builds the null-terminated array that exec expects. The pointers borrow the strings' storage, so
// `entries` must stay alive and unchanged while the result is used.
std::vector<char*> pointers(const std::vector<std::string>& entries) {
    std::vector<char*> result;
    result.reserve(entries.size() + 1);
    for (const auto& entry : entries) result.push_back(const_cast<char*>(entry.c_str()));
    result.push_back(nullptr);
    return result;
}

}  // namespace

Result<ChildProcess> spawn(const SpawnRequest& request) {
    if (request.argv.empty()) return os_error(EINVAL);
    std::vector<std::string> argv = request.argv;
    // A name without a slash is left alone for the PATH lookup. One with a slash, such as
    // "./tool", would otherwise be resolved after the child's chdir, in the wrong folder.
    if (request.working_dir && argv[0].find('/') != std::string::npos) {
        // Found before the child changes folder, as the caller named it.
        std::error_code error;
        argv[0] = std::filesystem::absolute(argv[0], error).string();
        if (error) return make_error(os_error_text(error));
    }

    int highest = STDERR_FILENO;
    for (const auto& descriptor : request.descriptors) {
        if (descriptor.child < 0 || descriptor.parent < 0) return os_error(EBADF);
        highest = std::max(highest, descriptor.child);
    }
    // Each descriptor is first copied above every number the child gets, so
    // that no step onto a number overwrites a descriptor a later step still
    // needs; dup2 onto the new number clears close-on-exec there.
    std::vector<UniqueFd> copies;
    copies.reserve(request.descriptors.size());
    for (const auto& descriptor : request.descriptors) {
        // If the child's 3 comes from 4 and its 4 from 3, `highest` is 4 and the copies land at 5
        // or above. Copying straight onto 3 would have destroyed the source of the second step.
        UniqueFd copy(::fcntl(descriptor.parent, F_DUPFD_CLOEXEC, highest + 1));
        if (!copy) return os_error(errno);
        copies.push_back(std::move(copy));
    }

    // The child carries out the actions in the order they are added here. The copies must stay
    // open in the parent until posix_spawnp has returned.
    SpawnActions actions;
    int rc = actions.error();
    for (size_t i = 0; rc == 0 && i < copies.size(); ++i) {
        rc = posix_spawn_file_actions_adddup2(actions.get(), copies[i].get(), request.descriptors[i].child);
    }
    // Closes the gaps between the numbers asked for: with 3 and 5 named, 4 is closed here.
    for (int number = STDERR_FILENO + 1; rc == 0 && number <= highest; ++number) {
        const bool named = std::any_of(request.descriptors.begin(), request.descriptors.end(),
                                       [&](const SpawnDescriptor& d) { return d.child == number; });
        if (!named) rc = posix_spawn_file_actions_addclose(actions.get(), number);
    }
    // This also closes the child's view of the copies, so it has to follow every dup2.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), highest + 1);
    if (rc == 0 && request.working_dir) {
        rc = posix_spawn_file_actions_addchdir_np(actions.get(), request.working_dir->c_str());
    }
    if (rc != 0) return os_error(rc);

    SpawnAttributes attributes;
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // The signal sets and the process group take effect only when their flags are set.
    int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    rc = attributes.error();
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attributes.get(), &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(attributes.get(), &none);
    if (rc == 0 && request.own_process_group) {
        // Group 0 means a new group whose id is the child's own process id.
        rc = posix_spawnattr_setpgroup(attributes.get(), 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    if (rc == 0) rc = posix_spawnattr_setflags(attributes.get(), static_cast<short>(flags));
    if (rc != 0) return os_error(rc);

    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp;
    // An environment that is present but empty gives an array holding only the null, so the child
    // starts with no variables; an absent one passes on the caller's.
    if (request.environment) envp = pointers(*request.environment);
    pid_t pid = -1;
    // glibc reports a failure in the child before exec (chdir, dup2, exec
    // itself) as the return value, with no child left behind.
    rc = posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(),
                      request.environment ? envp.data() : environ);
    // posix_spawnp returns the error code itself, so errno is not consulted.
    if (rc != 0) return os_error(rc);
    return ChildProcess(pid);
}

// Success here means that the program ended in time; a non-zero exit code or a signal still comes
// back as a status for the caller to check.
Result<ExitStatus> run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    ChildProcess child = TRY(spawn({.argv = argv}));
    child.pause_until_exit(limit);
    // This decides whether the program finished, however the pause ended, and reaps it if so.
    auto ended = TRY(child.try_wait());
    if (ended) return *ended;
    // Killed and reaped, so an overdue helper leaves no zombie behind.
    (void)child.kill();
    (void)child.wait();
    return make_error(argv[0] + " did not finish within " + std::to_string(limit.count()) + " ms");
}

}  // namespace platform::process
