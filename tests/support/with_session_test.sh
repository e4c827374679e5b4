#!/usr/bin/env bash
# with-session ends when its command does, and takes the session's processes
# with it: one the command left behind holding the output, and one the bus
# started on request. Either, left running, kept ctest waiting for the end of
# the output until its time-out.
set -u
with_session=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/with-session-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
marker="lumovane-leftover-$$"

mkdir -p "$scratch/data/dbus-1/services"
cat >"$scratch/data/dbus-1/services/org.lumovane.LeftoverTest.service" <<SERVICE
[D-BUS Service]
Name=org.lumovane.LeftoverTest
Exec=/bin/bash -c "exec -a $marker-bus sleep 600"
SERVICE

# Into a file, not a pipe: a leftover holding a pipe would hold this test
# too. The bound is far above the normal second or two.
XDG_DATA_HOME="$scratch/data" timeout 120 "$with_session" bash -c "
  (exec -a $marker-command sleep 600) &
  gdbus call --session --timeout 2 --dest org.lumovane.LeftoverTest --object-path / \
    --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
  pgrep -f -- '$marker-bus' >/dev/null && echo bus-started
  echo done" >"$scratch/out"
status=$?
out=$(cat "$scratch/out")
failed=0
[ "$status" = 0 ] || { echo "with-session exited $status (124: it waited for a leftover)"; failed=1; }
case "$out" in *bus-started*done*) ;; *) echo "the bus did not start the test service: $out"; failed=1 ;; esac
for name in command bus; do
  if pgrep -f -- "$marker-$name" >/dev/null; then
    echo "the $name's leftover is still running"
    pkill -f -- "$marker-$name"
    failed=1
  fi
done
exit "$failed"
