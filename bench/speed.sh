#!/usr/bin/env bash
# Speed of `fennolux-cli recover` against the read floor (dd) on two cached images:
#   corpus  4 GiB of seeded random bytes with every real photograph of the shared corpus
#           (../shared/corpus, CORPUS.tsv) planted once, alternately at a sector boundary
#           and at an odd offset
#   zero    4 GiB of zero bytes
# For each image, N rounds of dd (bs=1M, 8M and 50M) then fennolux-cli, one after the
# other; per image the median wall seconds of each, fastest dd/fennolux (goal >= 0.90: the
# dd block size with the smallest median; dd bs=1M, whose buffer stays in the processor's
# cache, is usually faster than 50M), median user and system CPU,
# the highest peak RSS (goal <= 200 MiB) and how many planted pictures came back
# byte-identical (SHA-256).
#
#   bench/speed.sh [BINARY]
#
# BINARY (or $BENCH_CLI): the fennolux-cli to measure; default build/cli/fennolux-cli of
# this checkout. Settings (environment):
#   BENCH_WORK     work folder (default bench/work); the images stay there and are reused
#                  while their recipe is unchanged (about 8 GiB)
#   BENCH_REPEAT   rounds (default 5)
#   BENCH_GIB      size of each image in GiB (default 4)
#   BENCH_TIMEOUT  seconds before a run is given up (default 600)
#   BENCH_CORPUS   the corpus folder (default ../shared/corpus from the project root)
# The report is printed and written to BENCH_WORK/speed.md.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/lib-bench.sh
source "$repo/bench/lib-bench.sh"

corpus=${BENCH_CORPUS:-$repo/../shared/corpus}
if [ ! -f "$corpus/CORPUS.tsv" ]; then
  echo "speed.sh: no corpus at $corpus (CORPUS.tsv missing); skipped. Set BENCH_CORPUS to its folder." >&2
  exit 0
fi
corpus=$(cd "$corpus" && pwd)
repeat=${BENCH_REPEAT:-5}
gib=${BENCH_GIB:-4}
limit=${BENCH_TIMEOUT:-600}
bench_setup speed "${1:-}"
bytes=$((gib * 1073741824))
command -v djpeg > /dev/null || bench_log "djpeg missing: the 'decodes cleanly' column will read '?'"

# --- images, built once ------------------------------------------------------------
recipe() { cat "$repo/bench/images.py" "$repo/bench/fill.c" "$corpus/CORPUS.tsv" <(echo "$gib $*") | sha256sum | cut -c1-16; }
build_image() { # NAME
  local name=$1 img=$work/speed-$1.img stamp
  stamp=$(recipe "$name")
  if [ -f "$img" ] && [ "$(cat "$img.stamp" 2> /dev/null)" = "$stamp" ]; then return; fi
  rm -f "$img" "$img.stamp" "$img.planted"
  bench_log "writing $img ($bytes bytes)"
  case $name in
    corpus)
      bench_fill "$img" "$bytes" 4101
      python3 -B "$repo/bench/images.py" scatter "$img" "$corpus" "$img.planted" 4102
      ;;
    zero)
      head -c "$bytes" /dev/zero > "$img"
      printf 'sha256\tbytes\toffset\talignment\tclean\tfirst\tfindable\tpath\n' > "$img.planted"
      ;;
  esac
  echo "$stamp" > "$img.stamp"
}
images=(corpus zero)
dd_sizes=(1M 8M 50M)
for name in "${images[@]}"; do build_image "$name"; done

# --- rounds --------------------------------------------------------------------------
load_before=$(bench_load)
started=$(date -u '+%Y-%m-%d %H:%M UTC')
out=$work/speed-out
# Planted pictures a carver keying on the first segment can give back whole (images.py).
findable() { awk -F'\t' 'NR > 1 && $7 == "yes" { print $1 }' "$1.planted"; }
rows=$work/speed-rows.tsv
: > "$rows"
for ((r = 1; r <= repeat; r++)); do
  for name in "${images[@]}"; do
    img=$work/speed-$name.img
    for tool in "${dd_sizes[@]/#/dd}" fennolux; do
      rm -rf "$out" && mkdir -p "$out"
      sync
      cached=$(bench_cache "$img")
      bench_log "round $r of $repeat: $name: $tool (image $cached cached)"
      if [ "$tool" != fennolux ]; then
        bench_time "$limit" "$work/speed-log.txt" dd if="$img" of=/dev/null bs="${tool#dd}"
      else
        bench_time "$limit" "$work/speed-log.txt" "$cli" recover "$img" --output "$out"
      fi
      files=- back=- clean_back=-
      if [ "$tool" = fennolux ]; then
        files=$(find "$out" -type f | wc -l)
        back=$(bench_back <(tail -n +2 "$img.planted" | cut -f1) "$out")
        clean_back=$(bench_back <(findable "$img") "$out")
        if [ "$r" = 1 ] && [ "$name" = corpus ]; then
          comm -23 <(findable "$img" | sort -u) <(bench_digests "$out" | sort -u) | grep -F -f - "$img.planted" > "$work/speed-missing.tsv" || true
        fi
      fi
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$tool" "$r" "$t_wall" "$t_user" "$t_sys" "$t_rss" \
        "$t_status" "$files" "$back" "$clean_back" "${cached%\%}" >> "$rows"
      bench_log "  $t_wall s, user $t_user s, sys $t_sys s, $((${t_rss/-/0} / 1024)) MiB, $t_status, back: $back"
      rm -rf "$out"
    done
  done
done
load_after=$(bench_load)

# --- report --------------------------------------------------------------------------
col() { # IMAGE TOOL COLUMN: that column of every round, one a line; times and sizes
  # only of the runs that completed (the note column names the others)
  awk -F'\t' -v i="$1" -v t="$2" -v c="$3" '$1 == i && $2 == t && (c > 7 || $8 == "ok") { print $c }' "$rows"
}
report=$work/speed.md
{
  echo "### speed.sh, $started"
  echo
  echo "- binary: \`$cli_source\` (built $cli_built, $(bench_cli_commit))"
  echo "- machine: $(bench_machine); load average (1, 5, 15 min) before: $load_before, after: $load_after"
  echo "- command: \`BENCH_REPEAT=$repeat BENCH_GIB=$gib bench/speed.sh $cli_source\`"
  echo "- $repeat rounds; in each, per image: dd bs=$(IFS=/; echo "${dd_sizes[*]}") (of=/dev/null), then fennolux-cli into a fresh folder; the image read into the page cache before every run (fincore, least share seen: $(cut -f12 "$rows" | sort -n | head -1)%); wall time from the clock around each run, CPU and peak RSS from GNU time; \"dd s\": the median of the dd block size whose median is smallest (that size in brackets); ratio = that median / median fennolux; \"same, fastest runs\": fastest dd run of any block size / fastest fennolux, steadier when other work competes"
  echo
  echo "| image | dd s | fennolux s | dd / fennolux | same, fastest runs | user s | sys s | peak RSS | planted back byte-identical | of them findable | files written | note |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  for name in "${images[@]}"; do
    img=$work/speed-$name.img
    # shellcheck disable=SC2046
    {
      # The read floor is the fastest dd: its block size is picked per image by median.
      dd_s=- dd_bs=-
      for size in "${dd_sizes[@]}"; do
        m=$(bench_median $(col "$name" "dd$size" 4))
        if [ "$m" != - ] && { [ "$dd_s" = - ] || awk -v a="$m" -v b="$dd_s" 'BEGIN { exit !(a < b) }'; }; then
          dd_s=$m dd_bs=$size
        fi
      done
      dd_all=$(for size in "${dd_sizes[@]}"; do col "$name" "dd$size" 4; done)
      fx_s=$(bench_median $(col "$name" fennolux 4))
      user=$(bench_median $(col "$name" fennolux 5))
      sys=$(bench_median $(col "$name" fennolux 6))
    }
    ratio=$(awk -v a="$dd_s" -v b="$fx_s" 'BEGIN { if (a ~ /^[0-9.]+$/ && a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }')
    # shellcheck disable=SC2046,SC2086  # one number a word
    best=$(awk -v a="$(bench_min $dd_all)" -v b="$(bench_min $(col "$name" fennolux 4))" \
      'BEGIN { if (a ~ /^[0-9.]+$/ && a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }')
    planted=$(tail -n +2 "$img.planted" | cut -f1 | sort -u | wc -l)
    clean=$(findable "$img" | sort -u | wc -l)
    # Rounds should agree on what came back; when they do not, every count is shown.
    back=$(col "$name" fennolux 10 | sort -u | paste -sd/)
    clean_back=$(col "$name" fennolux 11 | sort -u | paste -sd/)
    files=$(col "$name" fennolux 9 | sort -u | paste -sd/)
    note=$(awk -F'\t' -v i="$name" '$1 == i && $8 != "ok" { print $2 " round " $3 ": " $8 }' "$rows" | paste -sd';')
    # shellcheck disable=SC2046
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s / %s | %s / %s | %s | %s |\n' "$name" "$dd_s ($dd_bs)" "$fx_s" "$ratio" "$best" \
      "$user" "$sys" "$(bench_mib $(col "$name" fennolux 7))" "$back" "$planted" "$clean_back" "$clean" "$files" "$note"
  done
  echo
  for name in "${images[@]}"; do
    dd_rounds=$(for size in "${dd_sizes[@]}"; do echo "dd bs=$size $(col "$name" "dd$size" 4 | paste -sd' ')"; done | paste -sd';' | sed 's/;/; /g')
    echo "- $name, every round (wall s): $dd_rounds; fennolux $(col "$name" fennolux 4 | paste -sd' ')"
  done
  echo "- corpus image: $(($(wc -l < "$work/speed-corpus.img.planted") - 1)) pictures from $corpus ($(awk -F'\t' 'NR > 1 { n[$4]++; s += $2 } END { printf "%d at sector boundaries, %d at odd offsets, %.1f MB in all", n["sector"], n["odd"], s / 1e6 }' "$work/speed-corpus.img.planted")); counts are of distinct pictures (SHA-256); \"findable\": djpeg decodes the original without error or warning, its first segment carries an Exif, JFIF or XMP identifier and it ends at its first FF D9 after the start of scan (corpus files cut short, with bytes after their end such as MPO's second picture, or without such a first segment cannot come back whole from a carver keying on it); list: \`$work/speed-corpus.img.planted\`, findable ones missing in round 1: \`$work/speed-missing.tsv\`"
} > "$report"
echo
cat "$report"
bench_log "report written to $report"
