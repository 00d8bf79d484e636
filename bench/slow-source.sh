#!/usr/bin/env bash
# How often the bytes scanned (the window's progress bar and time left) move on slow
# sources: bench/slow-source.cpp runs the scan window and the carver over a volume in
# memory that gives its bytes at a set rate, and watches the counter.
#
#   bench/slow-source.sh [SOURCE_ROOT [BUILD_DIR]]
#
# SOURCE_ROOT (default this checkout) and BUILD_DIR (default SOURCE_ROOT/build) name the
# engine to measure; its libraries must be built there
# (`cmake --build BUILD_DIR --target fennolux_engine`). The program itself is always this
# checkout's. Settings (environment):
#   BENCH_RATES  "KIB_PER_SECOND:VOLUME_MIB ..." (default "3072:30 512:10 128:3")
#   BENCH_WORK   work folder (default bench/work)
# Real time: each source takes VOLUME_MIB / rate seconds.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
src=$(cd "${1:-$repo}" && pwd)
build=${2:-$src/build}
work=${BENCH_WORK:-$repo/bench/work}
mkdir -p "$work"
program=$work/slow-source-$(echo "$src $build" | sha256sum | cut -c1-8)
g++ -std=c++20 -O2 -I"$src" "$repo/bench/slow-source.cpp" \
  "$build/engine/libfennolux_engine.a" "$build/metadata/libfennolux_metadata.a" \
  "$build/common/libfennolux_common.a" -ljpeg -pthread -o "$program"
echo "engine: $src ($(git -C "$src" rev-parse --short HEAD 2> /dev/null || echo 'no git checkout')), libraries in $build"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for pair in ${BENCH_RATES:-3072:30 512:10 128:3}; do
  "$program" "${pair%%:*}" "${pair##*:}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
