#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each in turn, one process at a time.
# Usage: fuzz/run.sh [seconds per target, default 60] [build folder, default build-fuzz]
# FENNOLUX_FUZZ_TARGETS="fuzz_ini_document" runs only the targets named.
# Inputs that grow coverage stay in <build>/fuzz/corpus/<target>; crashes go to
# <build>/fuzz/crashes/<target>/ and each run's log to <build>/fuzz/<target>.log.
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build-fuzz}
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" \
  -DFENNOLUX_FUZZ=ON -DFENNOLUX_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target fuzz_jpeg_segments fuzz_tiff_reader fuzz_exif_probe fuzz_ini_document fuzz_make_seeds \
  fuzz_version_reader fuzz_make_version_seeds

work="$build/fuzz"
"$work/fuzz_make_seeds" "$work/seeds"
"$work/fuzz_make_version_seeds" "$work/seeds"

status=0
for target in ${FENNOLUX_FUZZ_TARGETS:-fuzz_jpeg_segments fuzz_tiff_reader fuzz_exif_probe fuzz_ini_document fuzz_version_reader}; do
  dict="$root/fuzz/exif.dict"
  case $target in
    fuzz_tiff_reader) seeds="$work/seeds/tiff"; max_len=16384 ;;
    fuzz_ini_document) seeds="$root/fuzz/ini-seeds"; max_len=8192; dict="$root/fuzz/ini.dict" ;;
    fuzz_version_reader) seeds="$work/seeds/version"; max_len=8192; dict="$root/fuzz/version.dict" ;;
    *) seeds="$work/seeds/jpeg"; max_len=70000 ;;
  esac
  mkdir -p "$work/corpus/$target" "$work/crashes/$target"
  echo "== $target for ${seconds}s"
  "$work/$target" "$work/corpus/$target" "$seeds" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -dict="$dict" -artifact_prefix="$work/crashes/$target/" \
    -print_final_stats=1 >"$work/$target.log" 2>&1 || status=1
  grep -E '^#[0-9]+ +DONE|stat::number_of_executed_units|ERROR|SUMMARY' "$work/$target.log" || true
done
exit $status
