#!/usr/bin/env bash
# Does the window's grid of pictures slow a run down? The real window (offscreen) recovers
# the 4 GiB real-photo image of bench/speed.sh, in turns with the grid shown and hidden,
# after the read floor (dd at 1M, 8M and 50M) of the same round. Prints per round the run's
# own seconds, and the medians with the grid's cost in percent (goal: at most 5 %).
#   bench/window-speed.sh [BUILD_DIR]
# Settings: BENCH_WORK (default bench/work), BENCH_REPEAT (default 3), BENCH_GIB (default 4).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build}
work=${BENCH_WORK:-$repo/bench/work}
repeat=${BENCH_REPEAT:-3}
tool=$build/tests/ui/ui_window_run
[ -x "$tool" ] || cmake --build "$build" --target ui_window_run
image=$work/speed-corpus.img
if [ ! -f "$image" ]; then
  # speed.sh builds the image (once) and measures the command line on it as well.
  BENCH_REPEAT=1 bash "$repo/bench/speed.sh" "$build/cli/fennolux-cli" >/dev/null
fi
out=$work/window-speed
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
cat "$image" >/dev/null  # into the page cache, as speed.sh measures
: >"$work/window-speed.tsv"
for round in $(seq "$repeat"); do
  best=
  for bs in 1M 8M 50M; do
    s=$( { TIMEFORMAT=%R; time dd if="$image" of=/dev/null bs=$bs 2>/dev/null; } 2>&1 | tail -n1)
    if [ -z "$best" ] || awk "BEGIN {exit !($s < $best)}"; then best=$s; fi
  done
  for mode in grid no-grid; do
    rm -rf "$out" && mkdir -p "$out"
    args=("$image" "$out")
    [ "$mode" = no-grid ] && args+=(--no-grid)
    line=$(QT_QPA_PLATFORM=offscreen "$tool" "${args[@]}" 2>/dev/null)
    echo "round $round: dd $best s; $line" >&2
    printf '%s\t%s\t%s\n' "$round" "$best" "$line" >>"$work/window-speed.tsv"
  done
done
rm -rf "$out"
dd_median=$(cut -f2 "$work/window-speed.tsv" | median)
grid=$(awk -F'\t' '$3 == "grid" {print $4}' "$work/window-speed.tsv" | median)
nogrid=$(awk -F'\t' '$3 == "no-grid" {print $4}' "$work/window-speed.tsv" | median)
echo "fastest dd (median of rounds): $dd_median s"
echo "window run, grid shown:  $grid s (dd/run $(awk "BEGIN {printf \"%.2f\", $dd_median / $grid}"))"
echo "window run, grid hidden: $nogrid s (dd/run $(awk "BEGIN {printf \"%.2f\", $dd_median / $nogrid}"))"
echo "the grid's cost: $(awk "BEGIN {printf \"%+.1f\", ($grid / $nogrid - 1) * 100}") %"
