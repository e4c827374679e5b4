#pragma once
// Readiness of a local runtime start attempt: the probe of /__desktop/ready,
// the wait around it, and the failure texts carrying the runtime's output.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "src/runtime/local/local_runtime.h"
#include "src/runtime/local/start_failure.h"
#include "src/state/app_state.h"

namespace lumovane {

inline constexpr std::string_view kPortClaimedMessage =
    "the selected desktop HTTP port was claimed while the sidecar was starting";
// The readiness wait found its child taken by a stop sequence.
inline constexpr std::string_view kStoppedBeforeReadyMessage =
    "desktop sidecar was stopped before it was ready";

struct ReadyPayload {
    bool desktop = false;
    std::string pid;
    std::string token;
    bool credential_recovery = false;
};

// Strict: all four fields, no repeats, no other JSON types, nothing after
// the object; other keys are ignored.
platform::Result<ReadyPayload> parse_ready_payload(std::string_view body);

// One probe's outcome: an accepted report, or none with possibly an error
// worth recording (silent ends leave `recorded_error` empty).
struct ProbeOutcome {
    std::optional<ReadyPayload> accepted;
    std::optional<std::string> recorded_error;
};

// What one read of the probe's connection brought: bytes, the runtime's end
// of the exchange, the read's bound passing, or an error worth recording.
enum class ProbeRead { data, end, timed_out, failed };

// One response read by the probe's rules from `read_more`, which appends what
// one read brought to its argument: with a Content-Length, exactly that many
// body bytes; without one, what arrived before the runtime's end or the read's
// bound. None when the reads end before the response is whole.
std::optional<std::string> read_ready_response(const std::function<ProbeRead(std::string&)>& read_more);

// The report in a whole response: a 200 status line with a reason phrase and
// a valid payload for the desktop carrying `expected_token`.
std::optional<ReadyPayload> accept_ready_response(std::string_view raw, std::string_view expected_token);

// One GET of /__desktop/ready on a fresh connection to 127.0.0.1:port.
ProbeOutcome probe_local_runtime_ready(uint16_t port, std::string_view expected_token);

// The runtime's reported process id: trimmed, unsigned 32-bit decimal.
platform::Result<uint32_t> parse_local_runtime_pid(std::string_view pid);

// Waits until the runtime on `port` reports `token`, the child exits or is
// taken by a stop, or the context's deadline passes. Records the process id (and a credential
// recovery request) on success.
platform::Status wait_for_local_runtime_ready(const LocalRuntimeContext& context, uint16_t port,
                                              std::string_view token);

// The context (": " and the detail when given), then the port-claimed
// message first (and the kind port_claimed) or the newest output line; logs
// the recent output.
platform::Error local_runtime_failure_error(AppState& state, std::string_view context,
                                            std::optional<std::string_view> detail);
// One error record "sidecar startup output:\n" + the lines; none when empty.
void log_local_runtime_output(const std::vector<std::string>& lines);

}  // namespace lumovane
