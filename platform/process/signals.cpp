/*
 * Sends TERM or KILL by running `kill` through run_program, once is_signallable_pid has let the id
 * through. The senders drop the outcome; process_is_alive alone reads it.
 */
#include "platform/process/signals.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/process/child_process.h"

namespace platform::process {
namespace {

void run_kill(const char* signal_arg, uint32_t pid) {
    (void)run_program({"kill", signal_arg, std::to_string(pid)});
}

}  // namespace

bool is_signallable_pid(uint32_t pid) {
    return pid >= 1 && pid <= static_cast<uint32_t>(INT32_MAX) &&
           static_cast<pid_t>(pid) != ::getpid();
}

void terminate_process(uint32_t pid) {
    if (is_signallable_pid(pid)) run_kill("-TERM", pid);
}

void kill_process(uint32_t pid) {
    if (is_signallable_pid(pid)) run_kill("-KILL", pid);
}

namespace {

// The `--` keeps `kill` from reading the minus of "-4321" as the start of an option.
void signal_group(const char* signal_arg, uint32_t group) {
    // "-1" would be every process of the user, not the group of process 1.
    if (group <= 1 || !is_signallable_pid(group) || static_cast<pid_t>(group) == ::getpgrp()) return;
    (void)run_program({"kill", signal_arg, "--", "-" + std::to_string(group)});
}

}  // namespace

void terminate_process_group(uint32_t group) { signal_group("-TERM", group); }

void kill_process_group(uint32_t group) { signal_group("-KILL", group); }

bool process_is_alive(uint32_t pid) {
    if (!is_signallable_pid(pid)) return false;
    // Signal 0 delivers nothing and only checks the target. A child that has ended but is not yet
    // reaped still counts as alive.
    auto exit = run_program({"kill", "-0", std::to_string(pid)});
    return exit.ok() && exit->success();
}

}  // namespace platform::process
