#!/usr/bin/env bash
# Runs the window-shell benchmarks inside one Xvfb session:
#   1. command channel round trip, the shell's bridge against WebKit's bare
#      message handler in one page (and, for reference, as separate programs);
#   2. exec to first finished load of a custom-scheme page in a hidden-then-
#      shown window, the shell against a bare GTK + WebKitGTK program.
# Usage: bench/shell/run-bench.sh <build dir> [start-up runs, default 10]
set -euo pipefail
build=${1:?build directory}
runs=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
bin="$build/bench/shell"

if [ -z "${LUMOVANE_BENCH_IN_SESSION:-}" ]; then
  export LUMOVANE_BENCH_IN_SESSION=1
  exec "$here/../../tests/support/with-session" "$0" "$@"
fi

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One start-up: milliseconds from exec to the load-finished stamp.
startup_ms() {
  "$bin/bench_exec_stamp" "$1" 2>/dev/null |
    awk '$1 == "exec" { e = $2 } $1 == "loaded" { l = $2 } END { if (e && l) printf "%.3f\n", (l - e) / 1e6 }'
}

# Ten sets in one page (see channel_bench.cpp): blocks of calls through the
# bridge taking turns with blocks of bare posts, in the same processes at
# nearly the same moment, so that a set's ratio is the channel's alone. The
# floor is the bare post with the one promise reaction any bridge that hands
# the page an error's text needs; the bridge's own cost is its distance from
# that.
#
# The figure is taken with the bench and its web process on two processors
# kept from halting: an idle-class busy loop on each gives way at once to
# any other task. Left to halt, each call wakes the other process on a
# halted processor, and on this virtual machine the host does that wake-up,
# whose cost grows with how long the processor has been idle: the few
# microseconds of one promise reaction between an answer and the next call
# cross that line and cost 10-15 %, for any page code, so the figure would
# measure the host rather than the channel. Kept from halting, the floor is
# within 2 % of the bare post and sets agree within a few per cent. For
# reference the bench runs again on one processor (every microsecond either
# process spends on the round trip, but the host's own speed moves within a
# run), on the same two processors left to halt, and unpinned.

# The last N processors this shell may run on, as taskset takes them.
last_cpus() {
  python3 -c 'import os, sys; n = int(sys.argv[1]); c = sorted(os.sched_getaffinity(0)); print(",".join(map(str, c[-n:])) if len(c) >= n else "")' "$1"
}

# Runs the channel bench under the given command prefix and prints its sets,
# then "within N" (sets <= 1.10x).
channel_run() {
  local sets verdict within=0 count=0
  sets=$("$@" "$bin/shell_channel_bench" 2>/dev/null | grep '^set ' || true)
  while read -r _ n _ shell _ _ bare _ _ floor _; do
    [ -n "${n:-}" ] || continue
    count=$((count + 1))
    verdict=$(awk -v s="$shell" -v b="$bare" -v f="$floor" -v n="${n%:}" 'BEGIN { r = s / b;
      printf "set %2d: shell %.4f ms / bare %.4f ms = %.3fx (floor %.3fx, shell / floor %.3fx) %s\n",
        n, s, b, r, f / b, s / f, (r <= 1.10 ? "ok" : "OVER") }')
    echo "$verdict"
    case "$verdict" in *" ok") within=$((within + 1)) ;; esac
  done <<< "$sets"
  [ "$count" = 10 ] || echo "the channel bench gave $count sets instead of 10"
  echo "within $within"
}

# One line of a run's sets: how many are within, the mean ratio and floor.
summary() {
  awk '/^set / { r += $11 + 0; f += $13 + 0; b += $8; n++ } $1 == "within" { w = $2 }
    END { if (n) printf "%d of %d sets <= 1.10x, mean %.3fx, floor %.3fx, bare %.4f ms\n", w, n, r / n, f / n, b / n; else print "no figure" }'
}

spinners=()
stop_spinners() {
  [ "${#spinners[@]}" -eq 0 ] || kill "${spinners[@]}" 2>/dev/null || true
  spinners=()
}
trap stop_spinners EXIT
two=$(last_cpus 2)
if [ -n "$two" ]; then
  for cpu in ${two//,/ }; do
    taskset -c "$cpu" chrt -i 0 sh -c 'while :; do :; done' &
    spinners+=("$!")
  done
  sleep 0.2
  for pid in "${spinners[@]}"; do
    kill -0 "$pid" 2>/dev/null || echo "an idle-class busy loop did not start (chrt -i): these processors may halt"
  done
  echo "== command channel on processors $two kept from halting (10 sets in one page, each 21 rounds of 50-call blocks)"
  result=$(channel_run taskset -c "$two")
  stop_spinners
else
  echo "== command channel on the one processor there is (10 sets in one page, each 21 rounds of 50-call blocks)"
  result=$(channel_run env)
fi
echo "$result" | grep -v '^within '
within=$(echo "$result" | awk '$1 == "within" { print $2 }')
within=${within:-0}
echo "bridge round trip against the bare engine: $within of 10 sets <= 1.10x (target >= 8 of 10) $([ "$within" -ge 8 ] && echo ok || echo OVER)"

one=$(last_cpus 1)
echo "command channel on processor $one (reference): $(channel_run taskset -c "$one" | summary)"
[ -z "$two" ] || echo "command channel on processors $two left to halt (reference): $(channel_run taskset -c "$two" | summary)"
echo "command channel unpinned (reference): $(channel_run env | summary)"

# For reference: the shell's page and the bare program as separate programs,
# one run each, alternating. Each program's run lands in one of two speeds,
# so these ratios scatter by more than the channel's whole cost.
echo "== command channel, separate programs (reference: 5 alternating runs each)"
for set in 1 2 3 4 5; do
  shell=$("$bin/shell_channel_bench" 2>/dev/null | grep '^set ' | awk '{ print $4 }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  bare=$("$bin/bare_channel_bench" 2>/dev/null | grep 'bare WebKit' |
    awk '{ for (i = 1; i <= NF; i++) if ($i == "median") print $(i + 1) }')
  [ -n "$shell" ] && [ -n "$bare" ] || { echo "run $set: no figure"; continue; }
  awk -v s="$shell" -v b="$bare" -v n="$set" 'BEGIN { printf "run %2d: shell %.4f ms / bare %.4f ms = %.3fx\n", n, s, b, s / b }'
done

echo "== start-up, exec to first finished load ($runs runs each, alternating)"
: > /tmp/lumovane-bench-shell.$$
: > /tmp/lumovane-bench-bare.$$
# A warm-up run of each fills the page cache.
startup_ms "$bin/shell_startup_bench" > /dev/null
startup_ms "$bin/bare_startup_bench" > /dev/null
for _ in $(seq 1 "$runs"); do
  startup_ms "$bin/shell_startup_bench" >> /tmp/lumovane-bench-shell.$$
  startup_ms "$bin/bare_startup_bench" >> /tmp/lumovane-bench-bare.$$
done
shell_median=$(median < /tmp/lumovane-bench-shell.$$)
bare_median=$(median < /tmp/lumovane-bench-bare.$$)
rm -f /tmp/lumovane-bench-shell.$$ /tmp/lumovane-bench-bare.$$
echo "shell median ${shell_median} ms, bare median ${bare_median} ms"
awk -v s="$shell_median" -v b="$bare_median" 'BEGIN { printf "ratio %.3f\n", s / b }'

# A frame sent to 300 addresses in a row, each decided and loaded; the
# figure is one navigation, the shell's road against the bare engine's.
echo "== navigation decision, one frame navigation ($runs runs each, alternating)"
nav_us() { timeout 60 "$1" 2>/dev/null | awk '$1 == "navigation" { print $3 }'; }
: > /tmp/lumovane-bench-nav-shell.$$
: > /tmp/lumovane-bench-nav-bare.$$
for _ in $(seq 1 "$runs"); do
  nav_us "$bin/shell_navigation_bench" >> /tmp/lumovane-bench-nav-shell.$$
  nav_us "$bin/bare_navigation_bench" >> /tmp/lumovane-bench-nav-bare.$$
done
shell_nav=$(median < /tmp/lumovane-bench-nav-shell.$$)
bare_nav=$(median < /tmp/lumovane-bench-nav-bare.$$)
rm -f /tmp/lumovane-bench-nav-shell.$$ /tmp/lumovane-bench-nav-bare.$$
awk -v s="$shell_nav" -v b="$bare_nav" 'BEGIN { r = s / b;
  printf "navigation decision against the bare engine: shell median %.1f us, bare median %.1f us, ratio %.3f (target <= 1.10) %s\n",
         s, b, r, r <= 1.10 ? "ok" : "OVER" }'

# The same with every decision judging by other document sources than the
# last: each waits while its rule is made and put in force; the shell
# tells the longest wait.
echo "== navigation decision that waits for its rule ($runs runs)"
: > /tmp/lumovane-bench-nav-rule.$$
: > /tmp/lumovane-bench-nav-rule-max.$$
for _ in $(seq 1 "$runs"); do
  timeout 60 "$bin/shell_navigation_bench" --rule-changes 2>/dev/null |
    awk '$1 == "navigation" { print $3 >> "/tmp/lumovane-bench-nav-rule.'$$'"; print $15 >> "/tmp/lumovane-bench-nav-rule-max.'$$'" }'
done
rule_nav=$(median < /tmp/lumovane-bench-nav-rule.$$)
rule_max=$(sort -g /tmp/lumovane-bench-nav-rule-max.$$ | tail -n 1)
rm -f /tmp/lumovane-bench-nav-rule.$$ /tmp/lumovane-bench-nav-rule-max.$$
awk -v s="$rule_nav" -v m="$rule_max" -v b="$bare_nav" 'BEGIN {
  printf "navigation decision with a new rule each time: median %.1f us a navigation (%.1f us above the bare engine), longest wait for its rule %.0f us\n",
         s, s - b, m }'
