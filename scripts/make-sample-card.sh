#!/usr/bin/env bash
# Builds a 64 MiB FAT32 memory-card image the way a camera card looks after a
# bad day: pictures in DCIM folders, some of them deleted (their bytes stay in
# the free clusters), more pictures written afterwards, and a last picture cut
# short as if the camera lost power while writing it.
#
#   scripts/make-sample-card.sh OUT_IMAGE [MANIFEST_DIR]
#
# MANIFEST_DIR (default: OUT_IMAGE without extension + ".manifest") receives
#   pictures/pNN.jpg  every planted picture as it was made
#   manifest.tsv      one line per picture: its SHA-256, what was done with it,
#                     and whether its exact bytes lie contiguous on the card
#                     (intact=yes: a carver must give it back byte-identical)
#   intact.sha256     sha256sum-style list of the intact pictures
# Pictures are made here from fixed seeds (no photo is shipped or fetched), so
# the same command gives the same pictures; needs cjpeg, exiftool, mkfs.vfat,
# mtools and perl (scripts/install-deps.sh installs them). No root, no mount.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [[ $1 == -* ]]; then
  echo "usage: $0 OUT_IMAGE [MANIFEST_DIR]" >&2
  exit 2
fi
out_image=$1
manifest_dir=${2:-${out_image%.*}.manifest}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/lib-pictures.sh
source "$here/lib-pictures.sh"
lp_require mkfs.vfat mcopy mdel mmd

# mkfs.vfat's geometry is not a whole number of tracks; mtools would refuse it.
export MTOOLS_SKIP_CHECK=1
export TZ=UTC
# mtools stamps new folders with the current time unless told otherwise.
export SOURCE_DATE_EPOCH=1685620800

card_mib=64
total=40          # pictures written whole; one more is written cut short
batch1=32         # written before the deletions, the rest after them

work=$(mktemp -d "${TMPDIR:-/tmp}/sample-card.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- what to plant --------------------------------------------------------
widths=(480 640 800 1024 1280 1600 2048 2592)
noises=(0 7 15 31 63)
plan=$work/plan.tsv
: > "$plan"
declare -A folder cardname
for ((i = 1; i <= total + 1; i++)); do
  name=$(printf 'p%02d' "$i")
  w=${widths[$(((i * 5) % 8))]}
  h=$((w * 3 / 4))
  noise=${noises[$(((i * 3) % 5))]}
  q=$((70 + (i * 7) % 28))
  opts=()
  ((i % 5 == 0)) && opts+=(-progressive)
  ((i % 3 == 1)) && opts+=(-optimize)
  ((i % 7 == 3)) && opts+=(-restart 1)
  ((i % 13 == 4)) && opts+=(-grayscale)
  make=- model=- software=- thumb=no
  case $((i % 8)) in
    0) kind=exif make=Canon model="Canon EOS 80D" thumb=yes dir=DCIM/100CANON ;;
    1) kind=exif make="NIKON CORPORATION" model="NIKON D750" software="Ver.1.10" thumb=yes dir=DCIM/101NIKON ;;
    2) kind=exif make=Apple model="iPhone 12" software="16.1.2" thumb=yes dir=DCIM/102APPLE ;;
    3) kind=exif software="GIMP 2.10" dir=EDITED ;;
    4) kind=exif dir=DCIM/103MISC ;;   # Exif with a date but no Make/Model/Software
    5) if (((i / 8) % 2 == 0)); then kind=jfif dir=EDITED
       else kind=jfif+exif software="Adobe Photoshop 24.0 (Windows)" dir=EDITED; fi ;;
    6) kind=exif make=Canon model="Canon PowerShot G7 X" thumb=yes dir=DCIM/100CANON
       [[ " ${opts[*]} " == *" -progressive "* ]] || opts+=(-progressive) ;;
    7) kind=xmp software="GIMP 2.10" dir=. ;;
  esac
  cjopts=-
  if [ "${#opts[@]}" -gt 0 ]; then cjopts=$(IFS=,; echo "${opts[*]}"); fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
    "$name" "$w" "$h" "$((1000 + i))" "$noise" "$q" "$cjopts" "$kind" "$make" "$model" "$software" "$thumb" >> "$plan"
  folder[$name]=$dir
  case $dir in
    DCIM/101NIKON) cardname[$name]=$(printf 'DSC_%04d.JPG' "$i") ;;
    EDITED | .) cardname[$name]=$(printf 'EDIT%04d.JPG' "$i") ;;
    *) cardname[$name]=$(printf 'IMG_%04d.JPG' "$i") ;;
  esac
done

rm -rf "$manifest_dir"
mkdir -p "$manifest_dir/pictures"
lp_make_pictures "$plan" "$manifest_dir/pictures"

# --- the card -------------------------------------------------------------
img=$work/card.img
truncate -s "${card_mib}M" "$img"
# One 512-byte sector per cluster: 64 MiB is too small for FAT32 with bigger ones.
mkfs.vfat -F 32 -s 1 -n FENNOLUX -i 46454e4e --invariant "$img" > /dev/null
for d in DCIM DCIM/100CANON DCIM/101NIKON DCIM/102APPLE DCIM/103MISC EDITED MISC; do
  mmd -i "$img" "::/$d"
done
printf '[HDR]\r\nGEN REV = 01.00\r\nGEN CRT = "FENNOLUX"\r\n' > "$work/AUTPRINT.MRK"
touch -d "2023-06-01 11:59:00" "$work/AUTPRINT.MRK"
mcopy -i "$img" -m "$work/AUTPRINT.MRK" ::/MISC/

declare -A state
card_path() { local d=${folder[$1]}; if [ "$d" = . ]; then echo "::/${cardname[$1]}"; else echo "::/$d/${cardname[$1]}"; fi; }
put() { # NAME [FILE]
  local src=${2:-$manifest_dir/pictures/$1.jpg} minute=${1#p}
  # Fixed timestamps, carried onto the card by mcopy -m, keep the image the same run to run.
  touch -d "2023-06-01 12:$minute:00" "$src"
  mcopy -i "$img" -m "$src" "$(card_path "$1")"
  state[$1]=kept
}
for ((i = 1; i <= batch1; i++)); do put "$(printf 'p%02d' "$i")"; done
for ((i = 2; i <= batch1; i += 4)); do
  name=$(printf 'p%02d' "$i")
  mdel -i "$img" "$(card_path "$name")"
  state[$name]=deleted
done
for ((i = batch1 + 1; i <= total; i++)); do put "$(printf 'p%02d' "$i")"; done
last=$(printf 'p%02d' $((total + 1)))
full=$manifest_dir/pictures/$last.jpg
head -c $(($(stat -c %s "$full") * 3 / 5)) "$full" > "$work/$last.part"
put "$last" "$work/$last.part"
state[$last]=truncated
touch -d "2023-06-01 12:00:00" "$manifest_dir"/pictures/*.jpg

# --- manifest: look each picture up in the finished card ----------------
# Searching the card for the exact bytes is the ground truth: a picture that
# got fragmented or overwritten is simply not found there whole.
for name in "${!state[@]}"; do
  printf '%s\t%s\t%s\n' "$name" "${state[$name]}" "$(card_path "$name")"
done > "$work/states.tsv"
perl -MDigest::SHA=sha256_hex -e '
  my ($img, $dir, $plan, $states) = @ARGV;
  sub slurp { open(my $fh, "<:raw", $_[0]) or die "$_[0]: $!"; local $/; my $b = <$fh>; return $b }
  my $card = slurp($img);
  my %st = map { chomp; my @f = split /\t/; ($f[0] => [@f[1, 2]]) } split /^/m, slurp($states);
  print join("\t", qw(file sha256 bytes state card_path kind progressive thumb make model software intact offset)), "\n";
  for (split /^/m, slurp($plan)) {
    chomp; my ($name, $cjopts, $kind, $make, $model, $software, $thumb) = (split /\t/)[0, 6 .. 11];
    my $pic = slurp("$dir/pictures/$name.jpg");
    my $at = index($card, $pic);
    print join("\t", "pictures/$name.jpg", sha256_hex($pic), length($pic), @{$st{$name}}, $kind,
      $cjopts =~ /-progressive/ ? "yes" : "no", $thumb, $make, $model, $software,
      $at >= 0 ? ("yes", $at) : ("no", "-")), "\n";
  }
' "$img" "$manifest_dir" "$plan" "$work/states.tsv" > "$manifest_dir/manifest.tsv"
awk -F'\t' 'NR > 1 && $12 == "yes" { print $2 "  " $1 }' "$manifest_dir/manifest.tsv" > "$manifest_dir/intact.sha256"

mkdir -p "$(dirname "$out_image")"
mv "$img" "$out_image"

awk -F'\t' -v img="$out_image" -v man="$manifest_dir" '
  NR == 1 { next }
  { n++; st[$4]++; k[$6]++; if ($7 == "yes") prog++; if ($8 == "yes") th++; if ($12 == "yes") ok++
    if ($4 == "deleted" && $12 == "yes") delok++ }
  END {
    printf "card image: %s (FAT32, 64 MiB)\nmanifest:   %s/manifest.tsv\n", img, man
    printf "pictures: %d planted (%d kept, %d deleted, %d cut short); %d intact on the card (%d of them deleted)\n", n, st["kept"], st["deleted"], st["truncated"], ok, delok
    printf "first segment: %d Exif, %d JFIF (%d of them with Exif after), %d XMP; %d progressive; %d with an Exif thumbnail\n", k["exif"], k["jfif"] + k["jfif+exif"], k["jfif+exif"], k["xmp"], prog, th
  }' "$manifest_dir/manifest.tsv"
