#include "src/state/startup_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/core/file_io.h"
#include "platform/core/guarded.h"
#include "platform/core/unique_fd.h"
#include "platform/json/json_writer.h"

namespace lumovane {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t unix_now_us() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// Function-local, so that a record made during static initialization finds
// its state constructed.
struct TraceState {
    std::once_flag start_once;
    Clock::time_point start;
    std::once_flag id_once;
    std::string id;
    // Serializes appends. A thread that fails while appending poisons it, and
    // every later record is dropped.
    platform::Guarded<std::monostate> append_lock;
};

TraceState& trace_state() {
    static TraceState state;
    return state;
}

void fix_start(Clock::time_point at) {
    TraceState& state = trace_state();
    std::call_once(state.start_once, [&state, at] { state.start = at; });
}

Clock::time_point process_start() {
    fix_start(Clock::now());
    return trace_state().start;
}

void fix_id(bool with_time, std::string handed = {}) {
    TraceState& state = trace_state();
    std::call_once(state.id_once, [&state, with_time, &handed] {
        if (!handed.empty()) {
            state.id = std::move(handed);
            return;
        }
        state.id = std::to_string(::getpid());
        if (with_time) state.id += "-" + std::to_string(unix_now_us());
    });
}

}  // namespace

void fix_startup_trace_start() {
    (void)process_start();
    fix_id(true);
}

bool hand_startup_trace_to_exec() {
    const auto start = std::chrono::duration_cast<std::chrono::nanoseconds>(process_start().time_since_epoch());
    const std::string text = std::to_string(start.count()) + ' ' + startup_id();
    return ::setenv(kStartupTraceHandOffVariable, text.c_str(), 1) == 0;
}

namespace {

// The start and id a launcher of this very process handed on, or none.
std::optional<std::pair<Clock::time_point, std::string>> handed_start(std::string_view text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::int64_t ns = 0;
    const std::string_view digits = text.substr(0, blank);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ns);
    if (error != std::errc() || end != digits.data() + digits.size() || ns < 0) return std::nullopt;
    const Clock::time_point start{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns))};
    if (start > Clock::now()) return std::nullopt;
    const std::string_view id = text.substr(blank + 1);
    const std::string prefix = std::to_string(::getpid()) + '-';
    if (id.size() <= prefix.size() || id.substr(0, prefix.size()) != prefix) return std::nullopt;
    for (char c : id.substr(prefix.size()))
        if (c < '0' || c > '9') return std::nullopt;
    return std::pair{start, std::string(id)};
}

}  // namespace

bool enter_startup_trace() {
    const char* value = std::getenv(kStartupTraceHandOffVariable);
    const auto handed = value != nullptr ? handed_start(value) : std::nullopt;
    const bool removed = ::unsetenv(kStartupTraceHandOffVariable) == 0;
    if (handed) {
        fix_start(handed->first);
        fix_id(true, handed->second);
        return removed;
    }
    fix_startup_trace_start();
    record_startup_phase("process_entry");
    return removed;
}

std::string startup_id() {
    fix_id(false);
    return trace_state().id;
}

std::string startup_trace_line(std::string_view phase, std::uint64_t local_elapsed_us,
                               std::uint64_t unix_us, std::string_view id) {
    // The record's key order is the byte order of its keys.
    const platform::json::Value record = platform::json::Value::object({
        {"local_elapsed_us", local_elapsed_us},
        {"metadata", platform::json::Value::object()},
        {"phase", phase},
        {"schema_version", "v1"},
        {"source", kStartupTraceSource},
        {"startup_id", id},
        {"unix_us", unix_us},
    });
    std::string line = platform::json::write_compact(record);
    line += '\n';
    return line;
}

void record_startup_phase(std::string_view phase) noexcept {
    const char* path = std::getenv("LUMOVANE_STARTUP_TRACE");
    if (path == nullptr) return;
    try {
        const Clock::time_point start = process_start();
        const std::uint64_t unix_us = unix_now_us();
        const std::string id = startup_id();
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        const std::string line =
            startup_trace_line(phase, elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed),
                               unix_us, id);

        TraceState& state = trace_state();
        auto held = state.append_lock.lock_if_healthy();
        if (!held) return;
        // A file, a pipe (/dev/stderr) or a terminal, but never a wait on
        // the main thread: not in open() (a named pipe whose reader has
        // gone) nor for room in a pipe (a record that does not fit is lost).
        auto sink = platform::file_io::RecordSink::open(path, 0600);
        if (!sink) return;
        (void)sink->write(line);
    } catch (...) {
        // Building the record failed (out of memory): the record is lost.
    }
}

}  // namespace lumovane
