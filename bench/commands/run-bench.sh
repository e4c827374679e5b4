#!/usr/bin/env bash
# The synchronous command round trip from the local runtime's page, in the
# real shell with the fixture runtime, inside its own Xvfb session.
# Usage: bench/commands/run-bench.sh <build dir>
set -euo pipefail
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../tests/support/with-session" --keyring "$build/bench/commands/command_round_trip_bench"
