#pragma once
// Test builds: a probe of how long the main loop goes without dispatching,
// for the benchmarks that hold the shell's responsiveness to a bound.

namespace lumovane {

// With LUMOVANE_TEST_MAIN_LOOP_PROBE naming a file, a timer on the main
// context fires every 2 ms, and every 250 ms a line is appended to the file:
// the time (CLOCK_MONOTONIC, microseconds) and the longest gap between two
// firings in that span, in microseconds. Call it once per process; it does
// nothing without the variable or outside test builds.
void start_main_loop_probe();

}  // namespace lumovane
