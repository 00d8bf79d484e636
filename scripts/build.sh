#!/usr/bin/env bash
# Configures and builds the project in build/ (or $FENNOLUX_BUILD_DIR). Extra arguments go
# to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FENNOLUX_BUILD_DIR:-$root/build}
jobs=${FENNOLUX_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$jobs"
