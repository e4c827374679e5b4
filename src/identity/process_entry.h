#pragma once
// The first steps of every process of the program, the launcher's and the
// shell's alike.

#include <string>

namespace lumovane {

// Writes `message` as one line on standard error and ends the process at
// once with code 101.
[[noreturn]] void exit_unrecoverable(const std::string& message);

// Removes LUMOVANE_CREDENTIAL_KEY, then SECRET_KEY_BASE, from the process
// environment: the local runtime gets its key on standard input, never from
// there. A variable that cannot be removed is unrecoverable.
void remove_key_carrying_variables();

}  // namespace lumovane
