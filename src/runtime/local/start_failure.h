#pragma once
// The kinds of local runtime start failure (as platform::Error::kind) that
// the start itself and the failure page decide on.

namespace lumovane {

// A port another program took between choosing it and the runtime binding it
// is worth another attempt; a data directory the user may not write (its
// path is the error's one part) needs the user.
enum class LocalStartFailure { unspecified = 0, port_claimed, data_dir_unwritable };

}  // namespace lumovane
