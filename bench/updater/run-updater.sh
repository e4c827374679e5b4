#!/usr/bin/env bash
# The updater's benchmarks print each figure beside its target themselves:
# verification against minisign -V, the download against curl, one check,
# the install tree swap.
set -euo pipefail
build="$1"
"$(find "$build/bench/updater" -name updater_bench -type f | head -1)"
"$(find "$build/bench/updater" -name install_swap_bench -type f | head -1)"
