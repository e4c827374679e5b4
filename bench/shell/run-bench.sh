#!/usr/bin/env bash
# Runs the window-shell benchmarks inside one Xvfb session:
#   1. command channel round trip (2000 awaited calls), the shell against
#      WebKit's bare message handler;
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

# Ten sets, each a shell run and then a bare run; a set's ratio is its
# shell median over its bare median, so both sides of a ratio share the
# machine's load of that moment.
echo "== command channel (10 alternating sets of one run each)"
within=0
for set in 1 2 3 4 5 6 7 8 9 10; do
  shell=$("$bin/shell_channel_bench" 2>/dev/null | grep 'shell clock' |
    awk '{ for (i = 1; i <= NF; i++) if ($i == "median") print $(i + 1) }')
  bare=$("$bin/bare_channel_bench" 2>/dev/null | grep 'bare WebKit' |
    awk '{ for (i = 1; i <= NF; i++) if ($i == "median") print $(i + 1) }')
  if [ -z "$shell" ] || [ -z "$bare" ]; then
    echo "set $set: no figure (shell '${shell}', bare '${bare}')"
    continue
  fi
  verdict=$(awk -v s="$shell" -v b="$bare" -v n="$set" 'BEGIN { r = s / b;
    printf "set %2d: shell %.4f ms / bare %.4f ms = %.2fx %s\n", n, s, b, r, (r <= 1.10 ? "ok" : "OVER") }')
  echo "$verdict"
  case "$verdict" in *" ok") within=$((within + 1)) ;; esac
done
echo "bridge round trip against the bare engine: $within of 10 sets <= 1.10x (target >= 8 of 10) $([ "$within" -ge 8 ] && echo ok || echo OVER)"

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
