/*
 * Starts a program with posix_spawnp and turns its wait status into a ChildExit. A pid from
 * spawn_program has to go to wait_program once, or the ended child stays a zombie; run_program
 * does both and blocks until the child ends.
 */
#include "platform/core/os_error.h"
#include "platform/services/child_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform::services {

Result<pid_t> spawn_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return os_error(EINVAL);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow from `argv`, which outlives the spawn call. The cast only fits the
    // signature; the strings are not modified.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal dispositions and an empty mask,
    // whatever the shell has set up for itself.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the signal set and mask stored above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) return os_error(rc);
    return pid;
}

Result<ChildExit> wait_program(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) break;
        // A signal handler may interrupt the wait while the child still runs, so it is simply
        // resumed.
        if (r < 0 && errno == EINTR) continue;
        return os_error(r < 0 ? errno : ECHILD);
    }
    ChildExit exit;
    if (WIFEXITED(status)) {
        exit.exited = true;
        exit.code = WEXITSTATUS(status);
    } else {
        exit.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return exit;
}

Result<ChildExit> run_program(const std::vector<std::string>& argv) {
    pid_t pid = TRY(spawn_program(argv));
    return wait_program(pid);
}

}  // namespace platform::services
