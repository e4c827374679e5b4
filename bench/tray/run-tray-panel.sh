#!/usr/bin/env bash
# The tray panel of the real shell, once, inside its own Xvfb, session bus
# and keyring: the memory it adds, click to painted for its second opening,
# and what it does while hidden. The program prints each figure beside its
# target.
# Usage: bench/tray/run-tray-panel.sh <build dir>
set -euo pipefail
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../tests/support/with-session" --keyring "$build/bench/tray/tray_panel_bench"
