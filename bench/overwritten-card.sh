#!/usr/bin/env bash
# Yield of `fennolux-cli recover` on two camera cards whose every picture is known:
#   overwritten  a 512 MiB FAT32 card (mkfs.vfat + mtools, never mounted) with the real
#                photographs of ../shared/corpus (each up to three times, every copy made
#                distinct by a comment segment) and movies; many pictures deleted, and newer
#                pictures written where the camera's next-free hint pointed into deleted
#                ones: over their tails (starting in their header segments or in their scan
#                data) and over their middles (bench/images.py, card())
#   sample       the 64 MiB card of scripts/make-sample-card.sh
# A picture is intact when its bytes lie whole and contiguous on the finished card. Per
# card: intact pictures back byte-identical (SHA-256), in all and by what happened to
# them; files written; how many djpeg decodes cleanly, with warnings, or not at all; how
# many do not start with FF D8.
#
#   bench/overwritten-card.sh [BINARY]
#
# BINARY (or $BENCH_CLI): the fennolux-cli to measure; default build/cli/fennolux-cli of
# this checkout. Settings (environment):
#   BENCH_WORK     work folder (default bench/work); the cards are kept and reused
#   BENCH_CARD_MIB size of the overwritten card in MiB (default 512)
#   BENCH_TIMEOUT  seconds before a run is given up (default 600)
#   BENCH_CORPUS   the corpus folder (default ../shared/corpus from the project root); the
#                  overwritten card is skipped without it
# The report is printed and written to BENCH_WORK/overwritten-card.md; the intact
# pictures that did not come back are listed in BENCH_WORK/card-NAME-missing.tsv.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib-bench.sh
source "$repo/bench/lib-bench.sh"

corpus=${BENCH_CORPUS:-$repo/../shared/corpus}
card_mib=${BENCH_CARD_MIB:-512}
limit=${BENCH_TIMEOUT:-600}
bench_setup overwritten-card "${1:-}"
for t in djpeg mkfs.vfat mcopy mshowfat; do
  command -v "$t" > /dev/null || { echo "overwritten-card.sh: $t missing (run scripts/install-deps.sh)" >&2; exit 2; }
done

# --- cards, built once; each gets NAME.intact.tsv: sha256, what happened to it -------
cards=()
if [ -f "$corpus/CORPUS.tsv" ]; then
  corpus=$(cd "$corpus" && pwd)
  img=$work/card-overwritten.img
  stamp=$(cat "$repo/bench/images.py" "$corpus/CORPUS.tsv" <(echo "$card_mib") | sha256sum | cut -c1-16)
  if [ ! -f "$img" ] || [ "$(cat "$img.stamp" 2> /dev/null)" != "$stamp" ]; then
    bench_log "writing $img ($card_mib MiB FAT32 card)"
    rm -f "$img" "$img.stamp"
    python3 -B "$repo/bench/images.py" card "$img" "$corpus" "$img.manifest.tsv" 5100 "$card_mib"
    # Roles name the older picture an overwriter landed in; the kind of landing is what counts.
    awk -F'\t' 'NR > 1 && $5 == "yes" { r = $6; sub(/ IMG_[0-9]+\.JPG/, "", r); print $2 "\t" r }' "$img.manifest.tsv" > "$img.intact.tsv"
    echo "$stamp" > "$img.stamp"
  fi
  cards+=(overwritten)
else
  bench_log "no corpus at $corpus (CORPUS.tsv missing): the overwritten card is skipped; set BENCH_CORPUS"
fi
img=$work/card-sample.img
stamp=$(cat "$repo/scripts/make-sample-card.sh" "$repo/scripts/lib-pictures.sh" | sha256sum | cut -c1-16)
if [ ! -f "$img" ] || [ "$(cat "$img.stamp" 2> /dev/null)" != "$stamp" ]; then
  bench_log "writing $img (scripts/make-sample-card.sh)"
  rm -f "$img" "$img.stamp"
  "$repo/scripts/make-sample-card.sh" "$img" "$img.manifest" > /dev/null
  awk -F'\t' 'NR > 1 && $12 == "yes" { print $2 "\t" $4 }' "$img.manifest/manifest.tsv" > "$img.intact.tsv"
  echo "$stamp" > "$img.stamp"
fi
cards+=(sample)

# --- runs ----------------------------------------------------------------------------
load_before=$(bench_load)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
out=$work/card-out
report=$work/overwritten-card.md
{
  echo "### overwritten-card.sh, $started"
  echo
  echo "- binary: \`$cli_source\` (built $cli_built, $(bench_cli_commit))"
  echo "- machine: $(bench_machine); load average (1, 5, 15 min) at the start: $load_before"
  echo "- command: \`BENCH_CARD_MIB=$card_mib bench/overwritten-card.sh $cli_source\`"
  echo "- intact: the picture's bytes lie whole and contiguous on the card; viewable: \`djpeg\` decodes the saved file with no error and no warning"
} > "$report"
for name in "${cards[@]}"; do
  img=$work/card-$name.img
  rm -rf "$out" && mkdir -p "$out"
  bench_cache "$img" > /dev/null
  bench_log "$name card: running $cli_source"
  bench_time "$limit" "$work/card-log.txt" "$cli" recover "$img" --output "$out"
  bench_digests "$out" | sort -u > "$work/card-got.txt"
  files=$(find "$out" -type f | wc -l)
  # One line per file: its first two bytes, then how djpeg took it (clean, warned or
  # failed: djpeg exits 1 on an error, 2 or with messages on warnings). Two at a time.
  # shellcheck disable=SC2016
  find "$out" -type f -print0 | xargs -0 -r -n 20 -P 2 sh -c '
    for f; do
      head=$(head -c 2 "$f" | od -An -tx1 | tr -d " \n")
      msg=$(djpeg "$f" 2>&1 > /dev/null) && rc=0 || rc=$?
      if [ "$rc" -eq 1 ]; then echo "$head failed"
      elif [ "$rc" -ne 0 ] || [ -n "$msg" ]; then echo "$head warned"
      else echo "$head clean"; fi
    done' sh > "$work/card-files.txt"
  clean=$(grep -c ' clean$' "$work/card-files.txt" || true)
  warned=$(grep -c ' warned$' "$work/card-files.txt" || true)
  failed=$(grep -c ' failed$' "$work/card-files.txt" || true)
  not_ffd8=$(grep -vc '^ffd8 ' "$work/card-files.txt" || true)
  intact=$(cut -f1 "$img.intact.tsv" | sort -u | wc -l)
  back=$(bench_back <(cut -f1 "$img.intact.tsv") "$out")
  awk -F'\t' 'NR == FNR { got[$1] = 1; next } !($1 in got)' "$work/card-got.txt" "$img.intact.tsv" > "$work/card-$name-missing.tsv"
  rm -rf "$out"
  bench_log "$name card: $back of $intact intact pictures back, $files files, $t_status"
  {
    echo
    echo "#### $name card ($(($(stat -c %s "$img") / 1048576)) MiB)"
    echo
    echo "| intact back byte-identical | files written | viewable | djpeg warnings | djpeg fails | not starting FF D8 | seconds | peak RSS | status |"
    echo "|---:|---:|---:|---:|---:|---:|---:|---:|---|"
    echo "| $back / $intact | $files | $clean | $warned | $failed | $not_ffd8 | $t_wall | $((${t_rss/-/0} / 1024)) MiB | $t_status |"
    echo
    echo "| intact pictures by what happened to them | back / intact |"
    echo "|---|---:|"
    awk -F'\t' 'NR == FNR { got[$1] = 1; next } { n[$2]++; if ($1 in got) b[$2]++ }
      END { for (r in n) printf "| %s | %d / %d |\n", r, b[r], n[r] }' "$work/card-got.txt" "$img.intact.tsv" | sort
  } >> "$report"
done
echo
cat "$report"
bench_log "report written to $report"
