#!/usr/bin/env bash
# The long soak of the real shell (tray panel, update window, page calls),
# first in the given build, then in the AddressSanitizer build with the web
# engine on the system allocator, where a bad free or a write out of bounds
# in the engine is reported where it happens instead of crashing later.
#   bench/soak/run-soak.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:?usage: run-soak.sh BUILD_DIR}
status=0

LUMOVANE_SOAK=full tests/support/with-session --keyring "$build/tests/e2e/soak/soak_e2e_test" 2>&1 |
  grep -E '^soak:|\[  (PASSED|FAILED)  \]|Failure|Expected|Actual|status' || status=1

# The sanitizer build of scripts/test, configured as it does.
asan=build-asan
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DLUMOVANE_SANITIZE=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DLUMOVANE_BENCH=OFF -DLUMOVANE_TEST_HOOKS=ON -DLUMOVANE_WERROR=ON \
  >/dev/null || exit 1
cmake --build "$asan" -j"$(nproc)" --target soak_e2e_test >/dev/null || exit 1
echo "soak under AddressSanitizer with Malloc=1:"
# Leaks of the toolkit at exit are not what this looks for.
report=$(mktemp)
Malloc=1 ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:log_path="$report" \
  LUMOVANE_SOAK=full tests/support/with-session --keyring "$asan/tests/e2e/soak/soak_e2e_test" 2>&1 |
  grep -E '^soak:|\[  (PASSED|FAILED)  \]|Failure|Expected|Actual|status' || status=1
if ls "$report".* >/dev/null 2>&1; then
  echo "AddressSanitizer reports:"; cat "$report".*; status=1
else
  echo "AddressSanitizer reports: none (target: none)"
fi
rm -f "$report" "$report".*
exit "$status"
