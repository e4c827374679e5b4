#include "platform/process/exit_watch.h"

#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "platform/core/unique_fd.h"

namespace platform::process {
namespace {

struct Watch {
    UniqueFd pidfd;
    std::function<void()> on_exit;
};

gboolean on_pidfd_ready(gint, GIOCondition, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if (auto on_exit = std::exchange(watch->on_exit, {})) on_exit();
    return G_SOURCE_REMOVE;
}

}  // namespace

bool watch_child_exit(pid_t pid, std::function<void()> on_exit) {
    // A pidfd becomes readable when the process ends and stays so, reaped or
    // not; pidfds are always close-on-exec.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) return false;
    auto watch = std::make_unique<Watch>(Watch{std::move(pidfd), std::move(on_exit)});
    const int fd = watch->pidfd.get();
    // Attached to the default main context from any thread; the source owns
    // the watch and closes the pidfd when it is removed.
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, on_pidfd_ready, watch.release(),
                       [](gpointer data) { delete static_cast<Watch*>(data); });
    return true;
}

}  // namespace platform::process
