# shellcheck shell=bash
# Helpers shared by scripts/make-sample-card.sh and bench/run.sh: make synthetic
# JPEG pictures that look, byte for byte, like the ones cameras and editors write.
# Source this file; it needs perl, cjpeg (libjpeg-turbo-progs) and exiftool.
#
# A picture plan is a TSV file, one picture a line, 12 columns ("-" = none):
#   name width height seed noise quality cjpeg_opts kind make model software thumb
#   noise       0..255, a bit mask XORed onto the pixels: 0 gives smooth content
#               that compresses well, 255 gives near-random content (big files)
#   cjpeg_opts  comma-separated extra cjpeg options, e.g. -progressive,-restart,1
#   kind        exif       APP1 Exif first (how cameras write)
#               jfif       plain cjpeg output, APP0 JFIF first, no metadata
#               jfif+exif  APP0 JFIF first, APP1 Exif second (some editors/phones)
#               xmp        APP1 XMP first, no Exif (some editors)
#   make/model/software  Exif IFD0 tags (for xmp, software goes to XMP CreatorTool)
#   thumb       yes = embed an Exif thumbnail, itself a complete JPEG with its
#               own start-of-scan and FF D9 inside the APP1 segment, as cameras do

# shellcheck disable=SC2120  # callers may name extra tools
lp_require() {
  local t missing=()
  for t in perl cjpeg exiftool sha256sum "$@"; do
    command -v "$t" >/dev/null 2>&1 || missing+=("$t")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "missing tools: ${missing[*]} (run scripts/install-deps.sh)" >&2
    return 1
  fi
}

# Perl rather than python: perl is always there with exiftool. Pixels are built
# from whole-row string operations (repeat, XOR) so multi-megapixel pictures take
# well under a second; perl's rand is its own drand48, so a seed gives the same
# picture on every machine.
# shellcheck disable=SC2016
LP_PPM_PERL='
use strict; use warnings;
my $dir = shift;
while (my $line = <STDIN>) {
  chomp $line;
  next if $line =~ /^\s*(#|$)/;
  my @f = split /\t/, $line;
  my ($name, $w, $h, $seed, $noise, $thumb) = @f[0, 1, 2, 3, 4, 11];
  ppm("$dir/$name.ppm", $w, $h, $seed, $noise);
  ppm("$dir/$name.thumb.ppm", 160, 120, $seed, 0) if $thumb eq "yes";
}
sub ppm {
  my ($path, $w, $h, $seed, $noise) = @_;
  srand($seed);
  my $style = $seed % 4;
  my @pal = map { [int(rand 256), int(rand 256), int(rand 256)] } 0 .. 7;
  my $bands = 8 + int(rand 40);
  my @base;
  for my $k (0 .. $bands - 1) {
    my $row = "";
    if ($style == 0) {
      my ($a, $b) = ($pal[$k % 8], $pal[($k + 3) % 8]);
      my $d = $w > 1 ? $w - 1 : 1;
      $row = pack "C*", map { my $t = $_ / $d;
        map { int($a->[$_] + ($b->[$_] - $a->[$_]) * $t) } 0 .. 2 } 0 .. $w - 1;
    } elsif ($style == 1) {
      my $tile = 8 + int(rand 120);
      for (my $x = 0; $x < $w; $x += $tile) {
        my $n = $w - $x < $tile ? $w - $x : $tile;
        $row .= pack("C3", @{$pal[int rand 8]}) x $n;
      }
    } elsif ($style == 2) {
      my ($p, $ph) = (10 + rand 200, rand 6.283);
      $row = pack "C*", map { my $v = int(127.5 + 127 * sin($_ / $p * 6.283 + $ph + $k));
        ($v, 255 - $v, ($v * ($k + 1)) % 256) } 0 .. $w - 1;
    } else {
      $row = pack("C3", @{$pal[$k % 8]}) x $w;
      for (1 .. 6) {
        my $x = int(rand $w); my $n = 1 + int(rand($w - $x));
        substr($row, $x * 3, $n * 3) = pack("C3", @{$pal[int rand 8]}) x $n;
      }
    }
    push @base, $row;
  }
  my @mask;
  if ($noise > 0) {
    for (1 .. 31) { push @mask, pack("C*", map { int(rand 256) & $noise } 1 .. $w * 3) }
  }
  open(my $fh, ">:raw", $path) or die "$path: $!";
  print $fh "P6\n$w $h\n255\n";
  for my $y (0 .. $h - 1) {
    my $row = $base[int($y * $bands / $h)];
    if (@mask) {
      my $m = $mask[($y * 7) % @mask];
      my $s = (($y * 131 + $seed) % $w) * 3;
      $row = $row ^ (substr($m, $s) . substr($m, 0, $s));
    }
    print $fh $row;
  }
  close($fh) or die "$path: $!";
}
'

# lp_kind FILE...: prints "FILE<TAB>KIND" per file, KIND being exif, xmp, jfif
# or other: which identifier stands 6 bytes after the start, i.e. what a carver
# keying on the first APPn segment will see.
lp_kind() {
  perl -e '
    for my $f (@ARGV) {
      open(my $fh, "<:raw", $f) or die "$f: $!";
      read($fh, my $b, 64); close $fh;
      my $id = substr($b, 6);
      print "$f\t", substr($b, 0, 3) ne "\xFF\xD8\xFF" ? "other"
          : index($id, "Exif\0\0") == 0 ? "exif"
          : index($id, "JFIF\0") == 0 ? "jfif"
          : index($id, "http://ns.adobe.com/xap/1.0/\0") == 0 ? "xmp" : "other", "\n";
    }
  ' "$@"
}

# lp_make_pictures PLAN OUTDIR: writes OUTDIR/NAME.jpg for every plan line.
lp_make_pictures() {
  local work rc=0
  lp_require || return 1
  mkdir -p "$2" || return 1
  work=$(mktemp -d "${TMPDIR:-/tmp}/lp.XXXXXX") || return 1
  _lp_make_pictures_in "$1" "$2" "$work" || rc=$?
  rm -rf "$work"
  return "$rc"
}

_lp_make_pictures_in() {
  local plan=$1 out=$2 work=$3
  perl -e "$LP_PPM_PERL" "$work" < "$plan" || return 1

  local name seed q cjopts kind make model software thumb opts
  local args="$work/exiftool.args" n=0
  : > "$args"
  while IFS=$'\t' read -r name _ _ seed _ q cjopts kind make model software thumb; do
    [[ -z $name || $name == \#* ]] && continue
    opts=()
    [[ $cjopts != - ]] && IFS=, read -ra opts <<< "$cjopts"
    cjpeg -quality "$q" "${opts[@]}" -outfile "$out/$name.jpg" "$work/$name.ppm" || return 1
    [[ $kind == jfif ]] && continue
    if [[ $thumb == yes ]]; then
      cjpeg -quality 75 -outfile "$work/$name.thumb.jpg" "$work/$name.thumb.ppm" || return 1
      # Camera thumbnails carry no APP0; it also keeps them from looking like a
      # picture start of their own.
      printf '%s\n' -q -overwrite_original '-JFIF:all=' "$work/$name.thumb.jpg" -execute >> "$args"
    fi
    printf '%s\n' -q -overwrite_original >> "$args"
    case $kind in
      exif | xmp) echo '-JFIF:all=' >> "$args" ;;
    esac
    if [[ $kind == xmp ]]; then
      echo "-XMP-dc:Title=picture $name" >> "$args"
      [[ $software != - ]] && echo "-XMP-xmp:CreatorTool=$software" >> "$args"
    else
      printf -- '-DateTimeOriginal=20%02d:%02d:%02d %02d:%02d:%02d\n' \
        $((18 + seed % 7)) $((1 + seed % 12)) $((1 + seed % 28)) $((seed % 24)) $((seed % 60)) $((seed * 7 % 60)) >> "$args"
      [[ $make != - ]] && echo "-Make=$make" >> "$args"
      [[ $model != - ]] && echo "-Model=$model" >> "$args"
      [[ $software != - ]] && echo "-Software=$software" >> "$args"
      [[ $thumb == yes ]] && echo "-ThumbnailImage<=$work/$name.thumb.jpg" >> "$args"
    fi
    printf '%s\n' "$out/$name.jpg" -execute >> "$args"
    n=$((n + 1))
  done < "$plan"
  # One exiftool process for all files: starting it costs ~0.2 s each time.
  if [ "$n" -gt 0 ]; then exiftool -@ "$args" || return 1; fi

  local files=() wants=() i=0 f got
  while IFS=$'\t' read -r name _ _ _ _ _ _ kind _; do
    [[ -z $name || $name == \#* ]] && continue
    files+=("$out/$name.jpg")
    wants+=("${kind%+exif}")
  done < "$plan"
  while IFS=$'\t' read -r f got; do
    if [[ $got != "${wants[$i]}" ]]; then
      echo "lp_make_pictures: $f starts as '$got', wanted '${wants[$i]}'" >&2
      return 1
    fi
    i=$((i + 1))
  done < <(lp_kind "${files[@]}")
  [ "$i" -eq "${#files[@]}" ]
}
