#!/usr/bin/env bash
# Time of `fennolux-cli recover` when nearly all of the work is saving: an image of
# BENCH_COUNT (default 100,000) small distinct pictures back to back, each starting on a
# sector boundary, so the cost of every step taken per saved file (opening, writing,
# flushing to the disk, naming) shows against the scan.
#
#   bench/many-pictures.sh [BINARY]...
#
# Each BINARY (default build/cli/fennolux-cli of this checkout, or $BENCH_CLI) is run
# BENCH_REPEAT times (default 3), the binaries taking turns so other work on this shared
# machine slows each alike. Every run writes into a fresh folder under BENCH_WORK (default
# bench/work), so that folder's file system (named in the report) is the one measured;
# the image sits in the page cache before each run. Per binary: median and fastest wall
# seconds, system CPU, and how many pictures came back (must be all of them).
# The report is printed and written to BENCH_WORK/many-pictures.md.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib-bench.sh
source "$repo/bench/lib-bench.sh"

count=${BENCH_COUNT:-100000}
repeat=${BENCH_REPEAT:-3}
limit=${BENCH_TIMEOUT:-1800}
binaries=("$@")
[ "${#binaries[@]}" -eq 0 ] && binaries=("${BENCH_CLI:-$repo/build/cli/fennolux-cli}")
bench_setup many-pictures "${binaries[0]}"
command -v cjpeg > /dev/null || { echo "many-pictures: cjpeg missing (libjpeg-turbo-progs)" >&2; exit 2; }

# Private copies, taken now, so a rebuild during the run changes nothing.
copies=()
for i in "${!binaries[@]}"; do
  [ -x "${binaries[$i]}" ] || { echo "many-pictures: no binary at ${binaries[$i]}" >&2; exit 2; }
  copies+=("$work/fennolux-cli.many.$$.$i")
  cp "${binaries[$i]}" "${copies[$i]}"
done
trap 'rm -f "${copies[@]}" "$cli"; rm -rf "$work/many-out"' EXIT

img=$work/many-$count.img
stamp=$(cat "${BASH_SOURCE[0]}" | sha256sum | cut -c1-16)
if [ ! -f "$img" ] || [ "$(cat "$img.stamp" 2> /dev/null)" != "$stamp-$count" ]; then
  bench_log "writing $img ($count pictures)"
  # One small noisy picture; every copy gets its own COM segment after the first segment.
  python3 -B - "$work/many-base.ppm" << 'PY'
import random, sys
rng = random.Random(7)
w, h = 96, 64
with open(sys.argv[1], "wb") as f:
    f.write(b"P6 %d %d 255\n" % (w, h))
    f.write(bytes(rng.randrange(256) for _ in range(w * h * 3)))
PY
  cjpeg -quality 85 "$work/many-base.ppm" > "$work/many-base.jpg"
  python3 -B - "$work/many-base.jpg" "$img" "$count" << 'PY'
import sys
base = open(sys.argv[1], "rb").read()
end = 4 + int.from_bytes(base[4:6], "big")
with open(sys.argv[2], "wb") as out:
    for k in range(int(sys.argv[3])):
        text = b"fennolux bench many %d" % k
        pic = base[:end] + b"\xff\xfe" + (len(text) + 2).to_bytes(2, "big") + text + base[end:]
        out.write(pic + bytes(-len(pic) % 512))
PY
  echo "$stamp-$count" > "$img.stamp"
fi

fs_type=$(findmnt -n -o FSTYPE -T "$work")
fs_device=$(findmnt -n -o SOURCE -T "$work")
started=$(date -u '+%Y-%m-%d %H:%M UTC')
declare -A walls systimes backs
for round in $(seq 1 "$repeat"); do
  for i in "${!copies[@]}"; do
    rm -rf "$work/many-out"
    mkdir "$work/many-out"
    sync
    bench_cache "$img" > /dev/null
    bench_time "$limit" "$work/many-log.txt" "${copies[$i]}" recover "$img" --output "$work/many-out"
    back=$(find "$work/many-out" -name '*.jpg' | wc -l)
    bench_log "binary $i round $round: $t_wall s wall, $t_sys s system, $back pictures, $t_status"
    walls[$i]+="$t_wall "
    systimes[$i]+="$t_sys "
    backs[$i]="$back"
  done
done

report=$work/many-pictures.md
{
  echo "### many-pictures.sh, $started"
  echo
  echo "- image: $count pictures of $(stat -c %s "$work/many-base.jpg") bytes and a COM segment each, sector aligned ($(stat -c %s "$img") bytes), in the page cache before each run"
  echo "- output folder on $fs_type ($fs_device); machine: $(bench_machine); load before: $(bench_load)"
  echo
  echo "| binary | median s | fastest s | median system CPU s | pictures back |"
  echo "|---|---|---|---|---|"
  for i in "${!binaries[@]}"; do
    # shellcheck disable=SC2086
    echo "| ${binaries[$i]} | $(bench_median ${walls[$i]}) | $(bench_min ${walls[$i]}) | $(bench_median ${systimes[$i]}) | ${backs[$i]} / $count |"
  done
} | tee "$report"
