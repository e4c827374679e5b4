#pragma once
// Noticing that a child process has ended, on the main thread, without
// reaping it (whoever owns its handle does that).

#include <sys/types.h>

#include <functional>

namespace platform::process {

// Calls `on_exit` once on the thread that runs the default main context (the
// main thread) when the process `pid`, a child of this process, has ended, or
// at once if it already has. False, and no call, when the system cannot watch
// a process (no pidfd).
bool watch_child_exit(pid_t pid, std::function<void()> on_exit);

}  // namespace platform::process
