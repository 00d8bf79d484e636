#!/usr/bin/env bash
# Time of `fennolux-cli recover` on hostile images against a random image of the same
# size: what a worn or maliciously made card can cost. Goal: every crafted image at most
# 5 times the random one.
#   random  seeded random bytes (the reference)
#   a       a valid start (Exif APP1, DQT, SOF0, DHT, SOS) every few hundred bytes, each
#           followed by scan data that never ends (random bytes, every FF stuffed)
#   b       one start, then FF fill bytes for the whole image, broken now and then by a
#           byte allowed after FF in scan data (00, D0..D7)
#   c       starts every few hundred bytes, each followed by a chain of the smallest
#           header segments (FF FE 00 02 and lengthless FF 01)
#   d       random bytes with an Exif identifier every 300 bytes
#   e       chains of 1 to 20 MiB of full-length APP1 segments, each holding a start
#           whose first segment ends where the chain's next segment begins, so every
#           start's carve runs to the chain's end (or past the size limit): linear for a
#           carver that resumes at the break, quadratic for one that goes back to each
#           start inside a dropped carve
#   f       a card of 4 KiB clusters on which every picture is broken after its first few
#           clusters, first pieces of pictures from one encoder back to back: the most a
#           fragment joiner can be made to try
#
#   bench/crafted.sh [BINARY]
#
# BINARY (or $BENCH_CLI): the fennolux-cli to measure; default build/cli/fennolux-cli of
# this checkout. Settings (environment):
#   BENCH_WORK     work folder (default bench/work); images are kept and reused
#   BENCH_MIB      size of every image in MiB (default 256)
#   BENCH_REPEAT   runs per image (default 5: a run on the random image takes a tenth of
#                  a second, so one slow run must not set the ratio)
#   BENCH_TIMEOUT  seconds before a run is given up and reported as "over N s" (default 120)
# The report is printed and written to BENCH_WORK/crafted.md.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib-bench.sh
source "$repo/bench/lib-bench.sh"

mib=${BENCH_MIB:-256}
repeat=${BENCH_REPEAT:-5}
limit=${BENCH_TIMEOUT:-120}
bench_setup crafted "${1:-}"
bytes=$((mib * 1048576))

images=(random a b c d e f)
declare -A what=(
  [random]="random bytes (reference)"
  [a]="a valid start every few hundred bytes, scan data without end"
  [b]="one start, then FF fill bytes"
  [c]="starts with long chains of tiny header segments"
  [d]="an Exif identifier every 300 bytes"
  [e]="chains of 64 KiB segments, a start in each"
  [f]="every picture broken after its first clusters"
)
stamp=$(cat "$repo/bench/images.py" "$repo/bench/fill.c" <(echo "$mib") | sha256sum | cut -c1-16)
for name in "${images[@]}"; do
  img=$work/crafted-$name.img
  if [ -f "$img" ] && [ "$(cat "$img.stamp" 2> /dev/null)" = "$stamp" ]; then continue; fi
  bench_log "writing $img ($bytes bytes)"
  if [ "$name" = random ]; then
    bench_fill "$img" "$bytes" 4200
  else
    python3 -B "$repo/bench/images.py" crafted "$name" "$img" "$bytes" "$work/crafted-random.img"
  fi
  echo "$stamp" > "$img.stamp"
done

load_before=$(bench_load)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
out=$work/crafted-out
rows=$work/crafted-rows.tsv
: > "$rows"
for ((r = 1; r <= repeat; r++)); do
  for name in "${images[@]}"; do
    img=$work/crafted-$name.img
    rm -rf "$out" && mkdir -p "$out"
    sync
    cached=$(bench_cache "$img")
    bench_log "round $r of $repeat: $name (image $cached cached)"
    bench_time "$limit" "$work/crafted-log.txt" "$cli" recover "$img" --output "$out"
    files=$(find "$out" -type f | wc -l)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$r" "$t_wall" "$t_user" "$t_sys" "$t_rss" "$t_status" "$files" >> "$rows"
    bench_log "  $t_wall s, $((${t_rss/-/0} / 1024)) MiB, $t_status, $files files"
    rm -rf "$out"
  done
done
load_after=$(bench_load)

# That column of every run of an image, one a line; times and sizes only of the runs that
# completed or hit the time limit (a crash shows in the last column, not in a figure).
col() { awk -F'\t' -v i="$1" -v c="$2" '$1 == i && (c > 6 || $7 == "ok" || $7 ~ /^over/) { print $c }' "$rows"; }
report=$work/crafted.md
{
  echo "### crafted.sh, $started"
  echo
  echo "- binary: \`$cli_source\` (built $cli_built, $(bench_cli_commit))"
  echo "- machine: $(bench_machine); load average (1, 5, 15 min) before: $load_before, after: $load_after"
  echo "- command: \`BENCH_MIB=$mib BENCH_REPEAT=$repeat BENCH_TIMEOUT=$limit bench/crafted.sh $cli_source\`"
  echo "- every image $mib MiB, read into the page cache before each run; $repeat runs each; \"× random\" compares the fastest runs (other work on the shared machine only ever slows a run, and a tenth of a second on the random image is easily doubled by it), \"× random, medians\" the medians; a run over $limit s is stopped and counts as $limit s (so its ratio is a lower bound, marked ≥)"
  echo
  echo "| image | what | fastest s | × random | median s | × random, medians | user s | sys s | peak RSS | files written | every run (s) |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  # shellcheck disable=SC2046
  reference=$(bench_median $(col random 3))
  # shellcheck disable=SC2046
  reference_best=$(bench_min $(col random 3))
  for name in "${images[@]}"; do
    # A run stopped by the time limit counts as the limit: the true figure is higher.
    secs=$(awk -F'\t' -v i="$name" -v l="$limit" '$1 == i && ($7 == "ok" || $7 ~ /^over/) { print ($7 ~ /^over/ ? l : $3) }' "$rows")
    # shellcheck disable=SC2086
    median=$(bench_median $secs)
    # shellcheck disable=SC2086
    best=$(bench_min $secs)
    over=$(col "$name" 7 | grep -c '^over' || true)
    mark=
    [ "$over" -gt 0 ] && mark="≥ "
    ratio=$(awk -v a="$median" -v b="$reference" -v m="$mark" 'BEGIN { if (a ~ /^[0-9.]+$/ && b + 0 > 0) printf "%s%.1f", m, a / b; else print "-" }')
    # The fastest run is over the limit only when every run is.
    best_mark=
    [ "$over" -eq "$repeat" ] && best_mark="≥ "
    best_ratio=$(awk -v a="$best" -v b="$reference_best" -v m="$best_mark" 'BEGIN { if (a ~ /^[0-9.]+$/ && b + 0 > 0) printf "%s%.1f", m, a / b; else print "-" }')
    # shellcheck disable=SC2046
    printf '| %s | %s | %s%s | %s | %s%s | %s | %s | %s | %s | %s | %s |\n' "$name" "${what[$name]}" "$best_mark" "$best" "$best_ratio" \
      "$mark" "$median" "$ratio" \
      "$(bench_median $(col "$name" 4))" "$(bench_median $(col "$name" 5))" "$(bench_mib $(col "$name" 6))" \
      "$(col "$name" 8 | sort -u | paste -sd/)" \
      "$(awk -F'\t' -v i="$name" '$1 == i { printf "%s%s", sep, ($7 == "ok" ? $3 : $7); sep = ", " }' "$rows")"
  done
} > "$report"
echo
cat "$report"
bench_log "report written to $report"
