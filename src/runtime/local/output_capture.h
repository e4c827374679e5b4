#pragma once
// The local runtime's standard output and standard error: one reader thread
// per pipe keeps the recent lines in AppState's ring and echoes every line,
// as "[sidecar <label>] <line>", on the shell's standard output.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"
#include "src/state/app_state.h"

namespace lumovane {

inline constexpr std::size_t kLocalRuntimeReadBufferBytes = 8192;

// What the readers of one start share: the read end of their wake pipe,
// and the write end of the pipe that shows them ended (it closes with the
// last reader that holds it).
struct LocalRuntimeReaderLink {
    platform::UniqueFd wake;
    platform::UniqueFd ended;
};

// Readers with nothing started yet: their wake and ended pipes, and the link
// that the readers get. The error is the system's.
platform::Result<std::pair<LocalRuntimeReaders, std::shared_ptr<const LocalRuntimeReaderLink>>>
prepare_local_runtime_readers();

// Starts a reader for `pipe` (the read end); none when there is no pipe.
std::optional<std::thread> spawn_local_runtime_output_reader(AppState& state, platform::UniqueFd pipe,
                                                             std::string_view label,
                                                             std::shared_ptr<const LocalRuntimeReaderLink> link);

// The reader's body; the echo goes to `echo_fd`, a read error's line to
// `error_fd`. Returns at the end of the stream, or once `wake_fd` (when
// given) reads as readable or hung up, after taking what is buffered.
//
// After a read error (a line that is not valid UTF-8 included) the reader
// records it once and then keeps reading without recording or echoing, so
// the runtime's later writes never meet a closed pipe.
void read_local_runtime_stream(AppState& state, platform::UniqueFd pipe, std::string_view label, int echo_fd = 1,
                               int error_fd = 2, int wake_fd = -1);

// Waits until every reader has ended, at most `limit`; whether they have.
bool wait_for_local_runtime_readers(const LocalRuntimeReaders& readers, std::chrono::milliseconds limit);

}  // namespace lumovane
