#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs the whole test suite.
#   run-tests.sh              the normal build, in build/
#   run-tests.sh --sanitize   the same suite built with AddressSanitizer and
#                             UndefinedBehaviorSanitizer, in build-sanitize/; any report fails it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
if [ "${1:-}" = "--sanitize" ]; then
  export FENNOLUX_BUILD_DIR=${FENNOLUX_BUILD_DIR:-$root/build-sanitize}
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  bash "$root/scripts/build.sh" -DFENNOLUX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
  bash "$root/scripts/build.sh"
fi
cd "${FENNOLUX_BUILD_DIR:-$root/build}"
ctest --output-on-failure --timeout 900 -j "$(nproc)"
