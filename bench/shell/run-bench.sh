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
echo "== command channel (10 sets in one page, each 21 rounds of 50-call blocks)"
sets=$("$bin/shell_channel_bench" 2>/dev/null | grep '^set ' || true)
within=0
count=0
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
echo "bridge round trip against the bare engine: $within of 10 sets <= 1.10x (target >= 8 of 10) $([ "$within" -ge 8 ] && echo ok || echo OVER)"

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
