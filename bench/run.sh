#!/usr/bin/env bash
# Speed and yield of fennolux-cli against the read floor and against other
# carvers from Debian (foremost, scalpel, recoverjpeg, photorec), each run alone
# on the same two disk images:
#   random  random bytes with pictures at sector-aligned random offsets
#   packed  pictures back to back, each starting on a sector boundary
# For every tool: wall seconds, MB/s, time over the dd floor, peak RSS, and how
# many planted pictures came back byte-identical (SHA-256 of every file written).
#
#   bench/run.sh                        full run (4 GiB + 1.5 GiB, ~7 min here)
#   BENCH_RANDOM_GIB=1 BENCH_PACKED_MIB=256 bench/run.sh      quick try
#
# Settings (environment):
#   BENCH_RANDOM_GIB   size of the random image in GiB (default 4; 0 skips it)
#   BENCH_SCATTER      pictures planted in it (default 300)
#   BENCH_PACKED_MIB   size of the packed image in MiB (default 1536; 0 skips it)
#   BENCH_PICTURES     distinct pictures encoded (default 160); planted copies
#                      get a COM segment each so that every one is unique
#   BENCH_TOOLS        which tools (default "fennolux foremost scalpel recoverjpeg photorec")
#   BENCH_CLI          fennolux-cli binary (default build/cli/fennolux-cli)
#   BENCH_WORK         work folder (default bench/work, git-ignored)
#   BENCH_TIMEOUT      seconds before a tool run is given up (default 900)
#   BENCH_REPEAT       runs per tool and image; the fastest counts (default 3),
#                      since other work on this shared machine only ever slows a run
#   BENCH_KEEP=1       keep the images for the next run (they are reused when
#                      their recipe has not changed); default: delete them
#   BENCH_RESULTS      where the report goes; default bench/RESULTS.md for a
#                      full-size run, BENCH_WORK/RESULTS.md for other sizes
# Peers and GNU time are installed with apt-get when missing (needs root or sudo).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib-pictures.sh
source "$repo/scripts/lib-pictures.sh"

random_gib=${BENCH_RANDOM_GIB:-4}
scatter=${BENCH_SCATTER:-300}
packed_mib=${BENCH_PACKED_MIB:-1536}
npictures=${BENCH_PICTURES:-160}
tools=${BENCH_TOOLS:-fennolux foremost scalpel recoverjpeg photorec}
cli=${BENCH_CLI:-$repo/build/cli/fennolux-cli}
work=${BENCH_WORK:-$repo/bench/work}
tool_timeout=${BENCH_TIMEOUT:-900}
repeat=${BENCH_REPEAT:-3}
if [ -n "${BENCH_RESULTS:-}" ]; then
  results=$BENCH_RESULTS
elif [ "$random_gib" = 4 ] && [ "$packed_mib" = 1536 ] && [ "$scatter" = 300 ] && [ "$npictures" = 160 ] && [ "$repeat" -ge 3 ]; then
  results=$repo/bench/RESULTS.md
else
  results=$work/RESULTS.md
fi
started=$(date -u '+%Y-%m-%d %H:%M UTC')
tree=$(git -C "$repo" rev-parse --short HEAD 2> /dev/null || echo '?')
command_line=
for v in $(compgen -e | grep '^BENCH_' | sort); do command_line+="$v=${!v@Q} "; done
command_line+="bench/run.sh"

log() { printf '[bench %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

# --- tools -------------------------------------------------------------------
need_pkgs=()
command -v /usr/bin/time > /dev/null 2>&1 || need_pkgs+=(time)
for t in $tools; do
  case $t in
    foremost | scalpel | recoverjpeg) command -v "$t" > /dev/null 2>&1 || need_pkgs+=("$t") ;;
    photorec) command -v photorec > /dev/null 2>&1 || need_pkgs+=(testdisk) ;;
    fennolux) ;;
    *) echo "unknown tool in BENCH_TOOLS: $t" >&2; exit 2 ;;
  esac
done
if [ "${#need_pkgs[@]}" -gt 0 ]; then
  log "installing ${need_pkgs[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${need_pkgs[@]}" > /dev/null
fi
lp_require cc timeout

mkdir -p "$work"
work=$(cd "$work" && pwd)
# Developers rebuild build/ while the benchmark runs: every fennolux run
# executes this one copy, taken now.
cli_copy=$work/fennolux-cli
cli_at_start=$(date -u -r "$cli" '+%Y-%m-%d %H:%M:%S UTC' 2> /dev/null || echo missing)
rm -f "$cli_copy"
if [ -x "$cli" ]; then cp "$cli" "$cli_copy"; fi

# Random filler: a splitmix64 stream, so a seed gives the same image every time
# and 4 GiB take seconds rather than the minutes a script language would need.
fill=$work/fill
if [ ! -x "$fill" ]; then
  cat > "$work/fill.c" << 'EOF'
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv) {
  if (argc != 4) { fprintf(stderr, "usage: fill FILE BYTES SEED\n"); return 2; }
  FILE *f = fopen(argv[1], "wb");
  if (!f) { perror(argv[1]); return 1; }
  unsigned long long left = strtoull(argv[2], 0, 10);
  uint64_t s = strtoull(argv[3], 0, 10);
  static uint64_t buf[1 << 17];
  while (left) {
    for (size_t i = 0; i < sizeof buf / sizeof buf[0]; i++) {
      uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      buf[i] = z ^ (z >> 31);
    }
    size_t n = left < sizeof buf ? (size_t)left : sizeof buf;
    if (fwrite(buf, 1, n, f) != n) { perror(argv[1]); return 1; }
    left -= n;
  }
  return fclose(f) ? 1 : 0;
}
EOF
  cc -O2 -o "$fill" "$work/fill.c"
fi

# --- pictures ----------------------------------------------------------------
# Sizes spread from ~20 KB to ~5 MB (under recoverjpeg's default
# 6 MiB cap); a camera-like mix of first segments, thumbnails and encodings.
plan=$work/pictures.plan
perl -e '
  my $n = shift; srand(20240601);
  my @cams = (["Canon", "Canon EOS 5D Mark IV", "-"], ["Canon", "Canon EOS R6", "-"],
    ["NIKON CORPORATION", "NIKON Z 6", "Ver.01.00"], ["Apple", "iPhone 14 Pro", "17.1"],
    ["SONY", "ILCE-7M3", "ILCE-7M3 v3.01"], ["FUJIFILM", "X-T4", "Digital Camera X-T4 Ver1.00"]);
  for my $j (1 .. $n) {
    my $px = exp(log(120_000) + rand() * (log(10_000_000) - log(120_000)));
    my $w = int(sqrt($px * 4 / 3) / 16) * 16;
    my $h = int($w * 3 / 4 / 16) * 16;
    ($w, $h) = ($h, $w) if rand() < 0.2;
    my $noise = (7, 15, 31, 63)[int rand 4];
    my $q = 70 + int rand 26;
    my @o;
    push @o, "-progressive" if rand() < 0.25;
    push @o, "-optimize" if rand() < 0.3;
    push @o, "-restart,2" if rand() < 0.1;
    my $r = rand();
    my ($kind, $make, $model, $sw, $thumb) = ("exif", "-", "-", "-", "no");
    if ($r < 0.55) { ($make, $model, $sw) = @{$cams[int rand @cams]}; $thumb = "yes" }
    elsif ($r < 0.65) { $sw = rand() < 0.5 ? "GIMP 2.10" : "Adobe Photoshop Lightroom Classic 12.0" }
    elsif ($r < 0.75) { $kind = "jfif" }
    elsif ($r < 0.85) { $kind = "jfif+exif"; $sw = "Adobe Photoshop 24.0 (Windows)" }
    else { $kind = "xmp"; $sw = "GIMP 2.10" }
    print join("\t", sprintf("b%03d", $j), $w, $h, 5000 + $j, $noise, $q,
      @o ? join(",", @o) : "-", $kind, $make, $model, $sw, $thumb), "\n";
  }
' "$npictures" > "$plan"

recipe_hash() { cat "$repo/scripts/lib-pictures.sh" "${BASH_SOURCE[0]}" "$@" | sha256sum | cut -c1-16; }
pics_stamp=$(recipe_hash "$plan")
if [ "$(cat "$work/pictures/.stamp" 2> /dev/null)" != "$pics_stamp" ]; then
  log "encoding $npictures pictures"
  rm -rf "$work/pictures"
  lp_make_pictures "$plan" "$work/pictures"
  echo "$pics_stamp" > "$work/pictures/.stamp"
fi
mapfile -t base_pictures < <(cut -f1 "$plan" | sed "s|.*|$work/pictures/&.jpg|")

# --- images ------------------------------------------------------------------
# plant MODE IMAGE BYTES COUNT SEED PLANTED_TSV
#   scatter: COUNT pictures, one in each of COUNT equal slots of an existing
#            image, at a random sector inside the slot (no overlap, no order bias)
#   packed:  writes IMAGE from scratch, pictures back to back, zero slack up to
#            the next sector, as many as fit in BYTES
# Every copy gets a COM segment right after its first segment naming its place,
# so all planted pictures differ while each still starts as its original did.
plant() {
  perl -MDigest::SHA=sha256_hex -e '
    use strict; use warnings;
    my ($mode, $img, $bytes, $count, $seed, $out, @pics) = @ARGV;
    srand($seed);
    my @data = map { open(my $f, "<:raw", $_) or die "$_: $!"; local $/; scalar <$f> } @pics;
    my @order = map { $_->[1] } sort { $a->[0] <=> $b->[0] } map { [rand(), $_] } 0 .. $#data;
    sub copy_of { my ($b, $text) = @_;
      my $end = 4 + unpack("n", substr($b, 4, 2));
      substr($b, 0, $end) . "\xFF\xFE" . pack("n", length($text) + 2) . $text . substr($b, $end) }
    open(my $list, ">", $out) or die "$out: $!";
    print $list "sha256\tbytes\toffset\tfrom\n";
    my $fh;
    if ($mode eq "scatter") {
      open($fh, "+<:raw", $img) or die "$img: $!";
      my $slot = int($bytes / $count / 512) * 512;
      for my $k (0 .. $count - 1) {
        my $i = $order[$k % @order];
        my $pic = copy_of($data[$i], "fennolux bench scatter $k");
        my $room = $slot - length($pic);
        die "slot of $slot bytes too small for a picture of " . length($pic) . "\n" if $room < 0;
        my $at = $k * $slot + 512 * int(rand(int($room / 512) + 1));
        seek($fh, $at, 0) or die; print $fh $pic or die;
        print $list join("\t", sha256_hex($pic), length($pic), $at, $pics[$i]), "\n";
      }
    } else {
      open($fh, ">:raw", $img) or die "$img: $!";
      my ($at, $k) = (0, 0);
      while (1) {
        my $i = $order[$k % @order];
        my $pic = copy_of($data[$i], "fennolux bench packed $k");
        my $len = length($pic); my $padded = int(($len + 511) / 512) * 512;
        last if $at + $padded > $bytes;
        print $fh $pic, "\0" x ($padded - $len) or die;
        print $list join("\t", sha256_hex($pic), $len, $at, $pics[$i]), "\n";
        $at += $padded; $k++;
      }
      truncate($fh, $bytes) or die;
    }
    close($fh) or die "$img: $!";
  ' "$@" "${base_pictures[@]}"
}

make_image() { # NAME
  local name=$1 img=$work/$1.img stamp
  case $name in
    random) stamp=$(recipe_hash "$plan" <(echo "$random_gib $scatter")) ;;
    packed) stamp=$(recipe_hash "$plan" <(echo "$packed_mib")) ;;
  esac
  if [ -f "$img" ] && [ "$(cat "$img.stamp" 2> /dev/null)" = "$stamp" ]; then
    log "reusing $img"
    return
  fi
  rm -f "$img" "$img.stamp"
  case $name in
    random)
      local bytes
      bytes=$(awk -v g="$random_gib" 'BEGIN { printf "%d", g * 1073741824 / 512 } ') && bytes=$((bytes * 512))
      log "writing $img ($bytes bytes of random data, $scatter pictures)"
      "$fill" "$img" "$bytes" 77
      plant scatter "$img" "$bytes" "$scatter" 78 "$img.planted"
      ;;
    packed)
      local bytes=$((packed_mib * 1048576))
      log "writing $img ($bytes bytes packed with pictures)"
      plant packed "$img" "$bytes" 0 79 "$img.planted"
      ;;
  esac
  echo "$stamp" > "$img.stamp"
}

# --- measuring ---------------------------------------------------------------
tool_version() {
  case $1 in
    fennolux)
      echo "fennolux-cli: copy of ${cli#"$repo"/} as built $cli_at_start, work tree at commit $tree when the run began" ;;
    dd) echo "dd, coreutils $(dpkg-query -W -f='${Version}' coreutils)" ;;
    photorec) echo "photorec, testdisk $(dpkg-query -W -f='${Version}' testdisk)" ;;
    *) echo "$1 $(dpkg-query -W -f='${Version}' "$1")" ;;
  esac
}

# One line per run into $rows:
# image tool seconds peak_kib recovered planted files_written status
cpu_busy() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9 }' /proc/stat; }

rows=$work/rows.tsv
: > "$rows"

scalpel_conf=$work/scalpel.conf
# Debian's stock JPEG rules (Exif and JFIF headers), enabled alone, searching
# forward for the first FF D9: the stock REVERSE variant takes the last FF D9
# within the size cap and so swallows the pictures that follow. Cap raised from
# 5 MiB to 20 MiB so it is never what stops a picture.
printf 'jpg\ty\t20971520\t\\xff\\xd8\\xff???Exif\t\\xff\\xd9\njpg\ty\t20971520\t\\xff\\xd8\\xff???JFIF\t\\xff\\xd9\n' > "$scalpel_conf"

run_tool() { # IMAGE_NAME TOOL
  local name=$1 tool=$2 img=$work/$1.img out=$work/out-$2 tlog=$work/time-$1-$2.txt
  local -a cmd
  # shellcheck disable=SC2054  # photorec takes one comma-separated argument
  case $tool in
    dd) cmd=(dd if="$img" of=/dev/null bs=50M) ;;
    fennolux) cmd=("$cli_copy" recover "$img" --output "$out") ;;
    foremost) cmd=(foremost -Q -t jpg -i "$img" -o "$out") ;;
    scalpel) cmd=(scalpel -c "$scalpel_conf" -o "$out" "$img") ;;
    recoverjpeg) cmd=(recoverjpeg -q -o "$out" "$img") ;;
    # Batch mode: no partition table, all types off but jpg, whole space.
    photorec) cmd=(photorec /d "$out/recup" /cmd "$img" partition_none,fileopt,everything,disable,jpg,enable,wholespace,search) ;;
  esac
  local planted got=0 nfiles=0 status=ok best_secs="" best_kib="" best_cpu="" best_note="" r
  planted=$(($(wc -l < "$img.planted") - 1))
  for ((r = 1; r <= repeat; r++)); do
    rm -rf "$out"
    case $tool in
      fennolux | recoverjpeg | photorec) mkdir -p "$out" ;;
    esac
    # Flush what the previous run wrote, then make sure the image is cached, so
    # every run starts from the same state: image in memory, disk idle.
    sync
    cat "$img" > /dev/null
    log "$name: $tool (run $r of $repeat)"
    local rc=0 busy0 busy1 secs kib cpu others
    busy0=$(cpu_busy)
    (cd "$work" && TERM=${TERM:-xterm} timeout "$tool_timeout" /usr/bin/time -v -o "$tlog" "${cmd[@]}" < /dev/null > "$work/log-$name-$tool.txt" 2>&1) || rc=$?
    busy1=$(cpu_busy)
    if [ "$rc" -ne 0 ]; then
      if [ "$rc" -eq 124 ]; then status="timed out after ${tool_timeout}s"; else status="exit $rc"; fi
      rm -rf "$out"
      break
    fi
    secs=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$tlog")
    kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$tlog")
    cpu=$(awk -F': ' '/Percent of CPU/ { print $2 }' "$tlog")
    # The machine is shared: CPU time spent during the run beyond the tool's own
    # is other work competing with it, so it is reported next to the figure.
    others=$(awk -F': ' -v b0="$busy0" -v b1="$busy1" -v hz="$(getconf CLK_TCK)" -v wall="$secs" '
      /User time|System time/ { own += $2 }
      END { o = (b1 - b0) / hz - own; if (wall > 0 && o >= 0.1 && o > 0.1 * wall) printf "%.1f", o }' "$tlog")
    if [ -z "$best_secs" ] || awk -v a="$secs" -v b="$best_secs" 'BEGIN { exit !(a < b) }'; then
      best_secs=$secs best_kib=$kib best_cpu=$cpu best_note=
      [ -n "$others" ] && best_note="others used $others CPU-s"
    fi
    # Outputs are the same every run; count them once.
    if [ "$r" -eq 1 ] && [ "$tool" != dd ] && [ -d "$out" ]; then
      nfiles=$(find "$out" -type f -iname '*.jp*g' | wc -l)
      got=$(comm -12 <(tail -n +2 "$img.planted" | cut -f1 | sort -u) \
        <(find "$out" -type f -print0 | xargs -0 -r sha256sum | cut -d' ' -f1 | sort -u) | wc -l)
    fi
    rm -rf "$out"
  done
  [ -n "$best_note" ] && status+=", $best_note"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$tool" "${best_secs:--}" "${best_kib:--}" "$got" "$planted" "$nfiles" "$status" "${best_cpu:--}" >> "$rows"
  log "$name: $tool best ${best_secs:-?} s, $got/$planted pictures back, $status"
}

not_measured() { # IMAGE_NAME TOOL WHY
  printf '%s\t%s\t-\t-\t-\t-\t-\t%s\t-\n' "$1" "$2" "$3" >> "$rows"
}

images=()
[ "$random_gib" != 0 ] && images+=(random)
[ "$packed_mib" != 0 ] && images+=(packed)
for name in "${images[@]}"; do
  make_image "$name"
  run_tool "$name" dd
  for tool in $tools; do
    if [ "$tool" = fennolux ] && [ ! -x "$cli_copy" ]; then
      not_measured "$name" fennolux "not measured yet: $cli not built"
      continue
    fi
    run_tool "$name" "$tool"
  done
done

# --- report ------------------------------------------------------------------
table() { # IMAGE_NAME
  local name=$1 bytes
  bytes=$(stat -c %s "$work/$name.img")
  awk -F'\t' -v img="$name" -v bytes="$bytes" '
    $1 != img { next }
    $2 == "dd" { floor = $3 }
    { row[++n] = $0 }
    END {
      print "| tool | seconds | MB/s | × dd floor | CPU | peak RSS | planted pictures back byte-identical | JPEG files written | note |"
      print "|---|---:|---:|---:|---:|---:|---:|---:|---|"
      for (i = 1; i <= n; i++) {
        split(row[i], f, "\t")
        if (f[3] == "-") { printf "| %s | – | – | – | – | – | – | – | %s |\n", f[2], f[8]; continue }
        mbs = f[3] > 0 ? sprintf("%.0f", bytes / 1e6 / f[3]) : "–"
        ratio = (floor > 0 && f[3] > 0) ? sprintf("%.1f", f[3] / floor) : "–"
        back = f[2] == "dd" ? "–" : sprintf("%d / %d", f[5], f[6])
        files = f[2] == "dd" ? "–" : f[7]
        note = f[8]; sub(/^ok(, )?/, "", note)
        printf "| %s | %.2f | %s | %s | %s | %.0f MiB | %s | %s | %s |\n", f[2], f[3], mbs, ratio, f[9], f[4] / 1024, back, files, note
      }
    }' "$rows"
}

describe() { # IMAGE_NAME
  local name=$1 img=$work/$1.img
  awk -F'\t' -v name="$name" -v bytes="$(stat -c %s "$img")" '
    NR > 1 { n++; sum += $2; if (min == "" || $2 < min) min = $2; if ($2 > max) max = $2 }
    END {
      what = name == "random" ? "random bytes with pictures at random sector-aligned offsets" : "pictures back to back, sector aligned, zero slack"
      size = bytes >= 1073741824 ? sprintf("%.2f GiB", bytes / 1073741824) : sprintf("%.0f MiB", bytes / 1048576)
      printf "%s: %s (%.0f bytes), %s; %d planted pictures, %.0f MB in all, %.0f KB to %.1f MB each\n",
        name, size, bytes, what, n, sum / 1e6, min / 1e3, max / 1e6
    }' "$img.planted"
}

{
  echo "# Benchmark results"
  echo
  echo "Written by \`bench/run.sh\`; every figure below was measured by that run."
  echo
  echo "- date: $started"
  echo "- machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) RAM, $(. /etc/os-release && echo "$PRETTY_NAME")"
  echo "- command: \`$command_line\`"
  echo "- each tool ran alone, $repeat times per image, the fastest run counting; before each run the previous output was flushed and the image read once so it sat in the page cache; wall time, CPU (user + system time over wall time; above 100 % means more than one core busy) and peak RSS from \`/usr/bin/time -v\`; MB = 10^6 bytes"
  echo "- note \"others used N CPU-s\": the machine is shared; during the counted run, processes other than the tool used that much CPU time, competing with it for the 2 cores (shown when over 10 % of the run's wall time)"
  echo "- \"back byte-identical\": SHA-256 of every file the tool wrote, matched against the planted pictures (each planted copy is unique)"
  echo
  echo "## Images"
  echo
  for name in "${images[@]}"; do echo "- $(describe "$name")"; done
  echo "- pictures: $npictures distinct JPEGs made by cjpeg + exiftool ($(awk -F'\t' '{ k[$8]++; if ($7 ~ /progressive/) p++; if ($12 == "yes") t++ } END { printf "%d Exif-first, %d JFIF-first (%d with Exif after), %d XMP-first; %d progressive; %d with an Exif thumbnail", k["exif"], k["jfif"] + k["jfif+exif"], k["jfif+exif"], k["xmp"], p, t }' "$plan")), planted as copies with a COM segment each"
  for name in "${images[@]}"; do
    echo
    echo "## $name image"
    echo
    table "$name"
  done
  echo
  echo "## Tools"
  echo
  for tool in dd $tools; do echo "- $(tool_version "$tool")"; done
  echo
  echo "How each was called (IMAGE, OUT stand for the paths):"
  echo
  echo "- dd: \`dd if=IMAGE of=/dev/null bs=50M\` (the read floor)"
  echo "- fennolux: \`fennolux-cli recover IMAGE --output OUT\`"
  echo "- foremost: \`foremost -Q -t jpg -i IMAGE -o OUT\` (default mode: every byte offset)"
  echo "- scalpel: \`scalpel -c CONF -o OUT IMAGE\`, CONF = Debian's two stock jpg rules (\`\\xff\\xd8\\xff???Exif\` and \`\\xff\\xd8\\xff???JFIF\` up to \`\\xff\\xd9\`) without REVERSE, 20 MiB cap; it has no rule for XMP-first pictures and stops at the first FF D9, which is an embedded thumbnail's when there is one"
  echo "- recoverjpeg: \`recoverjpeg -q -o OUT IMAGE\` (defaults: 512-byte steps, 6 MiB cap)"
  echo "- photorec: \`photorec /d OUT/recup /cmd IMAGE partition_none,fileopt,everything,disable,jpg,enable,wholespace,search\`"
} > "$results"

echo
cat "$results"
echo
log "report written to $results"

if [ "${BENCH_KEEP:-0}" != 1 ]; then
  rm -f "$work"/*.img "$work"/*.img.stamp
  log "images deleted (BENCH_KEEP=1 keeps them)"
fi
