#pragma once
// The local runtime's standard output and standard error: one reader thread
// per pipe keeps the recent lines in AppState's ring and echoes every line,
// as "[sidecar <label>] <line>", on the shell's standard output.

#include <optional>
#include <string_view>
#include <thread>

#include "platform/core/unique_fd.h"
#include "src/state/app_state.h"

namespace lumovane {

inline constexpr std::size_t kSidecarReadBufferBytes = 8192;

// Starts a reader for `pipe` (the read end); none when there is no pipe.
std::optional<std::thread> spawn_sidecar_output_reader(AppState& state, platform::UniqueFd pipe,
                                                       std::string_view label);

// The reader's body; the echo goes to `echo_fd`, a read error's line to
// `error_fd`. Returns at the end of the stream.
//
// After a read error (a line that is not valid UTF-8 included) the reader
// records it once and then keeps reading without recording or echoing, so
// the runtime's later writes never meet a closed pipe.
void read_sidecar_stream(AppState& state, platform::UniqueFd pipe, std::string_view label,
                         int echo_fd = 1, int error_fd = 2);

// Writes all of `bytes` to `fd`, continuing short writes and retrying
// interrupted ones; the first error's text.
platform::Status write_all(int fd, std::string_view bytes);

}  // namespace lumovane
