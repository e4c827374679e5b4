#pragma once
// Optional timing record of the shell's start. When LUMOVANE_STARTUP_TRACE
// names a file, every recorded phase appends one compact JSON line to it, so a
// reader can join the shell's timings with the local runtime's through the
// shared start-up id.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumovane {

// The word written as `source` in every record.
inline constexpr std::string_view kStartupTraceSource = "webkitgtk";

// Takes the process start instant and fixes the start-up id to
// "<pid>-<unix microseconds>". Called first thing at program entry; later calls
// change nothing.
void fix_startup_trace_start();

// A launcher hands its start to the program it execs in this variable
// ("<monotonic ns> <start-up id>"), so that the program's records count from
// the launcher's entry and share its id. The program takes it and removes
// it first thing: no child of the shell sees it.
inline constexpr const char* kStartupTraceHandOffVariable = "LUMOVANE_LAUNCH_START";

// Sets that variable to this process's start and id, for an exec that
// follows; false when the environment cannot take it.
bool hand_startup_trace_to_exec();

// Program entry of the shell: removes the variable and takes the start and
// id it hands on when they are this process's (the pid of the id, an
// instant not in the future); otherwise fixes the start now and records
// "process_entry", which a launcher has recorded already. False only when
// the variable cannot be removed.
bool enter_startup_trace();

// The process-wide start-up id, also handed to the local runtime. When
// fix_startup_trace_start() has not run yet the id is fixed now to the decimal
// process id alone.
std::string startup_id();

// Appends one record for `phase` when the trace is enabled. Never fails and
// never reports: every failure silently loses that one record. When the
// variable is unset the only cost is one environment lookup.
void record_startup_phase(std::string_view phase) noexcept;

// One record line, line feed included. Exposed for tests.
std::string startup_trace_line(std::string_view phase, std::uint64_t local_elapsed_us,
                               std::uint64_t unix_us, std::string_view id);

}  // namespace lumovane
