#!/usr/bin/env bash
# The tray panel body's render time for 1,000 to 100,000 rows per card, then
# the tray panel of the real shell inside its own Xvfb, session bus and
# keyring: the memory it adds, click to painted for its later openings, what
# it does while hidden, and the main loop's longest stall while the panel or
# a tray action waits on the runtime; then, on the real xfce desktop, the
# time from a switch of the panel's look to the icon redrawn to stand out on
# it. The programs print each figure beside its target.
# Usage: bench/tray/run-tray-panel.sh <build dir>
set -euo pipefail
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
status=0
"$build/bench/tray/tray_body_bench" || status=1
"$here/../../tests/support/with-session" --keyring "$build/bench/tray/tray_panel_bench" || status=1
"$here/../../tests/support/with-session" --keyring "$build/bench/tray/tray_stall_bench" || status=1
"$here/../../tests/support/with-session" --keyring --desktop "$build/bench/tray/tray_look_bench" || status=1
exit $status
