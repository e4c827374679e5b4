/*
 * Finds out whether a started child is ready by asking it over HTTP on loopback until it gives an
 * acceptable answer, ends, is taken out of AppState or runs out of time.
 * wait_for_local_runtime_ready() drives this: each round looks at the deadline, then at the child,
 * then sends one probe, whose reply is first collected and then judged against the expected token.
 * An accepted payload supplies the pid stored in AppState and may ask for a capability, which has
 * to be granted first. Failures become error texts built from the recent output lines, and a
 * claimed port gets its own error code so that a caller can tell it apart.
 */
#include "src/runtime/local/readiness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "platform/core/ascii.h"
#include "platform/core/os_error.h"
#include "platform/core/stderr_line.h"
#include "platform/core/unique_fd.h"
#include "platform/core/utf8.h"
#include "platform/json/json_reader.h"
#include "platform/log/log.h"
#include "src/runtime/local/texts.h"

namespace lumovane {
namespace {

using Clock = std::chrono::steady_clock;
using platform::make_error;
namespace json = platform::json;

const json::Record<ReadyPayload>& ready_payload_record() {
    // Built on the first call and shared by later ones; the language makes other threads wait
    // while it is being initialised.
    static const auto record = json::Record<ReadyPayload>("ReadyPayload")
                                   .field("desktop", &ReadyPayload::desktop)
                                   .field("pid", &ReadyPayload::pid)
                                   .field("token", &ReadyPayload::token)
                                   .field("credential_recovery", &ReadyPayload::credential_recovery);
    return record;
}

// Errors that mean "no answer yet" and are never recorded.
bool is_transient(int error) {
    switch (error) {
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
        // This is also how a send or receive ends when it outlasts the socket's time limit.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two values differ, since equal case labels in one switch are an
        // error.
        case EWOULDBLOCK:
#endif
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

// One recv into `buffer`; a failure worth recording goes to `recorded`.
ProbeRead receive_into(int fd, std::string& buffer, std::optional<std::string>& recorded) {
    char chunk[1024];
    for (;;) {
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer.append(chunk, static_cast<std::size_t>(got));
            return ProbeRead::data;
        }
        if (got == 0) return ProbeRead::end;
        if (errno == EINTR) continue;
        // Transient errors, a reset included, count as timed_out rather than failed.
        // read_ready_response() then keeps a body without a stated length that it has already
        // collected, whereas failed would discard it.
        if (is_transient(errno)) return ProbeRead::timed_out;
        recorded = platform::os_error_text(errno);
        return ProbeRead::failed;
    }
}

// The first content-length line whose value parses; lines split at LF with
// one trailing CR removed.
std::optional<uint64_t> content_length(std::string_view header_block) {
    // The views below point into this copy, so it has to live as long as the loop.
    const std::string text = platform::utf8::make_valid(header_block);
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // A last line without LF leaves `rest` empty, which ends the loop after that line is
        // examined.
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!platform::ascii::equals_ignoring_case(platform::utf8::trim_white_space(line.substr(0, colon)),
                                                   "content-length"))
            continue;
        auto value = parse_unsigned(platform::utf8::trim_white_space(line.substr(colon + 1)),
                                    std::numeric_limits<uint64_t>::max());
        // A value that does not parse does not end the search: "Content-Length: x" followed by
        // "Content-Length: 12" gives 12.
        if (value.ok()) return value.value();
    }
    return std::nullopt;
}

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

std::string newest_line_suffix(const std::vector<std::string>& lines) {
    return lines.empty() ? std::string() : "; last output: " + lines.back();
}

// The result points into `lines`, so the caller must keep that vector alive while using it. Null
// means that no line matched.
const std::string* oldest_port_claim(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (line.find("eaddrinuse") != std::string::npos) return &line;
    }
    return nullptr;
}

platform::Error exit_before_ready_error(AppState& state, const platform::process::ExitStatus& status,
                                        uint32_t child_id) {
    // Every line the runtime wrote before it ended is in the ring once its
    // readers have reached the end of its pipes.
    finish_local_runtime_readers(take_local_runtime_readers(state), child_id);
    const auto lines = recent_local_runtime_output(state);
    log_local_runtime_output(lines);
    const std::string status_text = status.to_string();
    if (lines.empty()) return make_error("sidecar exited before ready: " + status_text);
    // A claim wins over the newest line: if other output follows it, the error still quotes the
    // claim, and its code lets the start be retried.
    if (const std::string* claim = oldest_port_claim(lines)) {
        return make_error(LocalStartFailure::port_claimed, std::string(kPortClaimedMessage) +
                                                               "; sidecar exited before ready: " + status_text + "; " +
                                                               *claim);
    }
    return make_error("sidecar exited before ready: " + status_text + "; last output: " + lines.back());
}

enum class ChildCheck { Running, Exited, Taken };

// A child taken out of AppState means a stop sequence has begun: the start
// is over, whatever the port may still answer.
// The child is not reaped here: its stop sequence does that, once its readers
// have ended.
ChildCheck check_child_exit(AppState& state, std::optional<platform::process::ExitStatus>& exit_status,
                            uint32_t& child_id) {
    // The lock lasts until this function returns and is not held during the probe or the pause, so
    // a stop can take the child between two checks.
    auto child = state.local_runtime_child.lock();
    if (!child->has_value()) return ChildCheck::Taken;
    child_id = (*child)->id();
    auto status = (*child)->peek_exit();
    if (!status.ok()) {
        // A failed check is not taken for an exit. The wait goes on, and its deadline still bounds
        // it.
        platform::write_stderr_line("failed while checking sidecar status: " + status.error());
        return ChildCheck::Running;
    }
    exit_status = status.value();
    return exit_status ? ChildCheck::Exited : ChildCheck::Running;
}

}  // namespace

platform::Result<ReadyPayload> parse_ready_payload(std::string_view body) {
    return json::decode(body, ready_payload_record());
}

// Collects the header block first, then the body. With a usable content length the reply must
// reach that exact size, and an end or timeout before it discards everything; without one, the
// body lasts until the peer ends or falls silent.
std::optional<std::string> read_ready_response(const std::function<ProbeRead(std::string&)>& read_more) {
    std::string buffer;
    buffer.reserve(1024);
    std::size_t header_end;
    for (;;) {
        if (buffer.size() >= 4 && (header_end = buffer.find(kHeaderEnd)) != std::string::npos) break;
        // Without a complete header block there is nothing to judge, so even a normal end gives no
        // response.
        if (read_more(buffer) != ProbeRead::data) return std::nullopt;
    }
    const std::size_t header_length = header_end + kHeaderEnd.size();
    if (auto body_length = content_length(std::string_view(buffer).substr(0, header_length))) {
        // The total covers header and body: a header block of 60 bytes, blank line included, with
        // a length of 20 gives 80. Bytes beyond that are cut off by the resize below.
        uint64_t total = header_length + *body_length;
        // Unsigned addition wraps: 60 plus the largest uint64_t gives 59, which would skip the
        // loop and cut into the header. Raising the total to the maximum makes such a reply count
        // as incomplete when the stream ends.
        if (total < *body_length) total = std::numeric_limits<uint64_t>::max();
        while (buffer.size() < total) {
            if (read_more(buffer) != ProbeRead::data) return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(total));
        return buffer;
    }
    for (;;) {
        ProbeRead step = read_more(buffer);
        if (step == ProbeRead::failed) return std::nullopt;
        // A clean end and a timeout both complete a body of unstated length.
        if (step != ProbeRead::data) return buffer;
    }
}

// Returns the payload only if every check passes. A refusal carries no reason, so the caller
// treats a malformed reply like a runtime that is not ready yet and probes again.
std::optional<ReadyPayload> accept_ready_response(std::string_view raw, std::string_view expected_token) {
    const std::string response = platform::utf8::make_valid(raw);
    std::size_t separator = response.find(kHeaderEnd);
    if (separator == std::string::npos) return std::nullopt;
    std::string_view head = std::string_view(response).substr(0, separator);
    if (head.empty()) return std::nullopt;
    std::string_view status_line = head.substr(0, head.find('\n'));
    if (!status_line.empty() && status_line.back() == '\r') status_line.remove_suffix(1);
    // The spaces on both sides are part of the match: "HTTP/1.1 200 OK" passes, while a line that
    // ends right after 200 does not.
    if (status_line.find(" 200 ") == std::string_view::npos) return std::nullopt;
    std::string_view body =
        platform::utf8::trim_white_space(std::string_view(response).substr(separator + kHeaderEnd.size()));
    if (body.empty()) return std::nullopt;
    auto payload = parse_ready_payload(body);
    if (!payload.ok()) return std::nullopt;
    // The token ties the reply to the expected runtime; another program answering on the same port
    // is refused unless it returns the same token.
    if (!payload->desktop || payload->token != expected_token) return std::nullopt;
    return std::move(payload).value();
}

platform::Result<uint32_t> parse_local_runtime_pid(std::string_view pid) {
    // The limit passed here is the largest uint32_t, so the cast below keeps the value whole.
    auto value = parse_unsigned(platform::utf8::trim_white_space(pid), std::numeric_limits<uint32_t>::max());
    if (!value.ok()) return std::move(value).take_error();
    return static_cast<uint32_t>(value.value());
}

// Makes one connection and one request. The outcome holds an accepted payload, or an error worth
// reporting later, or neither, which just means not ready yet.
ProbeOutcome probe_local_runtime_ready(uint16_t port, std::string_view expected_token) {
    ProbeOutcome outcome;
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return outcome;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The send bound holds for the connect too: a port taken by something
    // that listens but never accepts would otherwise hold the probe for the
    // kernel's two minutes of retries, while the runtime may have exited.
    timeval limit{0, 100 * 1000};
    // The limit is 100 ms (100 * 1000 microseconds) for each blocking call, not for the whole
    // exchange. A socket that does not take it is given up, since its calls could block for much
    // longer.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        outcome.recorded_error = platform::os_error_text(errno);
        return outcome;
    }
    // A runtime that is not listening yet refuses the connection, and one
    // that cannot be reached within the bound is not ready: a silent end.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return outcome;
    }

    // Asking the server to close the connection gives a reply without a content length a definite
    // end.
    const std::string request = "GET /__desktop/ready HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    std::string_view pending = request;
    while (!pending.empty()) {
        // MSG_NOSIGNAL: a runtime that closes early must not raise SIGPIPE.
        ssize_t sent = ::send(fd.get(), pending.data(), pending.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (!is_transient(errno)) outcome.recorded_error = platform::os_error_text(errno);
            return outcome;
        }
        // A send may take only part of the request; the loop continues with what is left.
        pending.remove_prefix(static_cast<std::size_t>(sent));
    }

    // The callback writes a receive error straight into `outcome`, so it is kept even when no
    // response comes back.
    auto response = read_ready_response(
        [&](std::string& buffer) { return receive_into(fd.get(), buffer, outcome.recorded_error); });
    if (!response) return outcome;
    outcome.accepted = accept_ready_response(*response, expected_token);
    return outcome;
}

// Writes all lines as one record, so that they stay together in the log, and writes nothing when
// there are none.
void log_local_runtime_output(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string message = "sidecar startup output:\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) message += '\n';
        message += lines[i];
    }
    platform::log::error(kLogLocalRuntime, message);
}

// Joins context and detail, then adds output: "a" and "b" with newest line "c" give "a: b; last
// output: c". If a line shows a claimed port, the port message goes in front, that line replaces
// the newest one, and the error gets the port_claimed code.
platform::Error local_runtime_failure_error(AppState& state, std::string_view context,
                                            std::optional<std::string_view> detail) {
    const auto lines = recent_local_runtime_output(state);
    log_local_runtime_output(lines);
    std::string base(context);
    if (detail) base.append(": ").append(*detail);
    if (const std::string* claim = oldest_port_claim(lines)) {
        return make_error(LocalStartFailure::port_claimed,
                          std::string(kPortClaimedMessage) + "; " + base + "; " + *claim);
    }
    return make_error(base + newest_line_suffix(lines));
}

platform::Status wait_for_local_runtime_ready(const LocalRuntimeContext& context, uint16_t port,
                                              std::string_view token) {
    AppState& state = *context.state;
    // Fixed once for the whole wait, on a clock that changes to the system time do not move.
    const auto deadline = Clock::now() + context.ready_deadline.value_or(default_ready_deadline());
    const std::string address = "127.0.0.1:" + std::to_string(port);
    std::optional<std::string> last_error;
    for (unsigned probes = 0;; ++probes) {
        // Checked only between rounds: a zero deadline fails without a probe, while a probe
        // already under way is not cut short and may finish past the deadline.
        if (Clock::now() >= deadline) {
            const auto lines = recent_local_runtime_output(state);
            log_local_runtime_output(lines);
            std::string text = "timed out waiting for sidecar at " + address + newest_line_suffix(lines);
            if (last_error) text += "; last readiness probe error: " + *last_error;
            return make_error(std::move(text));
        }
        std::optional<platform::process::ExitStatus> exited;
        uint32_t child_id = 0;
        // The child is checked before the port, so that an exit is reported as such even if
        // something else answers there.
        switch (check_child_exit(state, exited, child_id)) {
            case ChildCheck::Exited:
                return exit_before_ready_error(state, *exited, child_id);
            case ChildCheck::Taken:
                return make_error(std::string(kStoppedBeforeReadyMessage));
            case ChildCheck::Running:
                break;
        }
        ProbeOutcome outcome = probe_local_runtime_ready(port, token);
        // Later probes that fail silently do not clear this, so the timeout text names the latest
        // recorded error, not necessarily that of the final probe.
        if (outcome.recorded_error) last_error = std::move(outcome.recorded_error);
        if (outcome.accepted) {
            const ReadyPayload& report = *outcome.accepted;
            auto pid = parse_local_runtime_pid(report.pid);
            // The token has already matched, so an unreadable pid ends the wait instead of leading
            // to another probe.
            if (!pid.ok()) return make_error("invalid sidecar pid " + report.pid + ": " + pid.error());
            if (report.credential_recovery) {
                if (!context.add_capability) return make_error("desktop access policy unavailable");
                // A refused capability returns here, before the recovery state or the pid is set;
                // neither then announces a runtime that lacks the access it asked for.
                TRY_STATUS(context.add_capability(credential_recovery_capability(port)));
                set_credential_recovery_state(state, CredentialRecoveryKind::RuntimeRequested);
            }
            set_local_runtime_pid(state, pid.value());
            return platform::ok_status();
        }
        // The pause is 10 ms after the first probe and 20 ms after later ones, which finds a fast
        // start early without spinning on a slow one.
        std::this_thread::sleep_for(std::chrono::milliseconds(probes == 0 ? 10 : 20));
    }
}

}  // namespace lumovane
