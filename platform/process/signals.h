#pragma once
// Signals to, and a liveness probe of, another process by its id, through
// the `kill` program found on the search path. Each call starts one `kill`
// and waits for it.
//
// Only ids from 1 to 2147483647 other than this process's own are ever
// passed to `kill`: `kill 0` would address our own process group and an id
// above INT32_MAX reads as -1, every process of the user. Any other id is
// never signalled and reported as not alive.

#include <cstdint>

namespace platform::process {

// `kill -TERM <pid>`; whether it ran and how it ended is ignored.
void terminate_process(uint32_t pid);
// `kill -TERM -- -<group>` and `kill -KILL -- -<group>`: every process of the
// process group that `group` leads. Never this process's own group. The
// caller keeps the leader unreaped, so the group's id is still its own.
void terminate_process_group(uint32_t group);
void kill_process_group(uint32_t group);
// `kill -KILL <pid>`; whether it ran and how it ended is ignored.
void kill_process(uint32_t pid);
// True only when `kill -0 <pid>` could be run and exited successfully.
bool process_is_alive(uint32_t pid);
// Whether an id may be handed to `kill` at all (see above).
bool is_signallable_pid(uint32_t pid);

}  // namespace platform::process
