#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs the whole test suite.
#   run-tests.sh              the normal build, in build/
#   run-tests.sh --sanitize   the same suite built with AddressSanitizer and
#                             UndefinedBehaviorSanitizer, in build-sanitize/; any report fails it
#   run-tests.sh --tsan       the same suite built with ThreadSanitizer, in build-tsan/; any
#                             data race or lock-order report fails it
#   run-tests.sh --windows    the Windows cross build, in build-windows/, and its tests under
#                             Wine (tests/windows/run-wine.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--windows" ]; then
  exec bash "$root/tests/windows/run-wine.sh" "${FENNOLUX_BUILD_DIR:-$root/build-windows}"
fi
bash "$root/scripts/install-deps.sh"
case "${1:-}" in
  --sanitize)
    export FENNOLUX_BUILD_DIR=${FENNOLUX_BUILD_DIR:-$root/build-sanitize}
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    bash "$root/scripts/build.sh" -DFENNOLUX_SANITIZE=ON -DFENNOLUX_TSAN=OFF -DFENNOLUX_UI=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ;;
  --tsan)
    export FENNOLUX_BUILD_DIR=${FENNOLUX_BUILD_DIR:-$root/build-tsan}
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    bash "$root/scripts/build.sh" -DFENNOLUX_TSAN=ON -DFENNOLUX_SANITIZE=OFF -DFENNOLUX_UI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ;;
  "")
    bash "$root/scripts/build.sh" -DFENNOLUX_UI=ON
    ;;
  *)
    echo "usage: run-tests.sh [--sanitize | --tsan | --windows]" >&2
    exit 2
    ;;
esac
cd "${FENNOLUX_BUILD_DIR:-$root/build}"
ctest --output-on-failure --timeout 900 -j "$(nproc)"
