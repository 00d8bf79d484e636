#!/usr/bin/env bash
# Runs the real command line on a generated FAT32 card image and checks what it writes.
#   e2e.sh CLI_BINARY SOURCE_ROOT
set -euo pipefail
cli=$1
root=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/fennolux-e2e.XXXXXX")
mounted=""
loopdev=""
loopdev2=""
extra_mounts=()  # undone first, last one first: overlays sit on the mounts above
extra_loops=()
cleanup() {
  set +e  # one thing already undone must not keep the rest from being undone
  local i
  for ((i = ${#extra_mounts[@]} - 1; i >= 0; i--)); do
    fusermount -u "${extra_mounts[$i]}" 2>/dev/null || umount "${extra_mounts[$i]}" 2>/dev/null
  done
  for i in "${extra_loops[@]}"; do losetup -d "$i" 2>/dev/null; done
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  [ -n "$loopdev" ] && losetup -d "$loopdev" 2>/dev/null
  [ -n "$loopdev2" ] && losetup -d "$loopdev2" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; failures=$((failures + 1)); fi
}

bash "$root/scripts/make-sample-card.sh" "$work/card.img" "$work/planted" >/dev/null

# Every picture whose bytes lie whole on the card comes back byte-identical, deleted or not.
mkdir "$work/out"
status=0
"$cli" recover "$work/card.img" --output "$work/out" >"$work/summary.txt" 2>"$work/progress.txt" || status=$?
check "completed run exits 0" test "$status" -eq 0
check "summary says completed" grep -q "Recovery completed" "$work/summary.txt"
# Progress lines (stderr is a file here) follow the bytes searched: they start low, never go
# back, and a completed run ends with 100 % and its final count.
check "progress lines start low, rise and end at 100 % with the count" python3 - "$work/progress.txt" \
  "$(ls "$work/out" | wc -l)" <<'PY'
import re, sys
lines = [l for l in open(sys.argv[1]) if l.startswith("progress")]
steps = [int(re.match(r"progress +(\d+)%", l).group(1)) for l in lines]
assert steps and steps[0] <= 10, steps
assert steps == sorted(steps) and len(set(steps)) == len(steps), steps
assert lines[-1].strip() == "progress 100%%, %s pictures" % sys.argv[2], lines[-1]
PY
(cd "$work/out" && sha256sum -- *.jpg | awk '{print $1}' | sort -u) >"$work/got.txt"
awk '{print $1}' "$work/planted/intact.sha256" | sort -u >"$work/want.txt"
missing=$(comm -23 "$work/want.txt" "$work/got.txt" | wc -l)
check "all $(wc -l <"$work/want.txt") intact planted pictures back byte-identical (missing: $missing)" test "$missing" -eq 0
check "progress goes to a pipe as plain lines" grep -q "^progress " "$work/progress.txt"

cp -r "$work/out" "$work/out1"

# --report lists every saved picture with its place on the card and its digest; python3
# reads the XML back and checks each entry against the file and against the card's bytes.
mkdir "$work/reported"
# A zone with summer time, so a date read as UTC or as winter time shows.
zone='CET-1CEST,M3.5.0,M10.5.0/3'
started=$(date +%s)
TZ=$zone "$cli" recover "$work/card.img" --output "$work/reported" --report >/dev/null 2>&1
check "the report matches every saved file and the card's bytes" python3 - "$work/reported" "$work/card.img" <<'PY'
import hashlib, os, sys, xml.etree.ElementTree as ET
folder, card = sys.argv[1], sys.argv[2]
ns = {"d": "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML", "f": "urn:fennolux:dfxml:1"}
root = ET.parse(os.path.join(folder, "report.xml")).getroot()
objects = root.findall(".//d:fileobject", ns)
saved = sorted(f for f in os.listdir(folder) if f.endswith(".jpg"))
assert len(objects) == len(saved) > 0, (len(objects), len(saved))
data = open(card, "rb").read()
for o in objects:
    name = o.find("d:filename", ns).text
    body = open(os.path.join(folder, name), "rb").read()
    run = o.find("d:byte_runs/d:byte_run", ns)
    at, offset, length = int(run.get("offset")), int(run.get("img_offset")), int(run.get("len"))
    assert int(o.find("d:filesize", ns).text) == len(body) == at + length, name
    assert o.find("d:hashdigest[@type='sha256']", ns).text == hashlib.sha256(body).hexdigest(), name
    # The byte run is the card's own bytes; before it, only a start marker the program wrote
    # where the card holds something else, and said so.
    assert data[offset:offset + length] == body[at:], name
    written = o.find("f:written_run", ns)
    if at == 0:
        assert written is None, name
    else:
        assert (at, int(written.get("len")), int(written.get("img_offset"))) == (2, 2, offset - 2), name
        assert body[:2] == b"\xff\xd8" != data[offset - 2:offset], name
PY

# Each file is dated as its EXIF says it was taken, read by exiftool in the same zone; a
# picture without a date keeps the time of saving. The report gives the same date.
TZ=$zone exiftool -q -T -d '%s|%Y-%m-%dT%H:%M:%S' -FileName -EXIF:DateTimeOriginal -EXIF:CreateDate -EXIF:ModifyDate \
  "$work/reported"/*.jpg >"$work/dates.tsv"
check "every saved file has its picture's date, as has the report" python3 - "$work/reported" "$work/dates.tsv" "$started" <<'PY'
import os, sys, xml.etree.ElementTree as ET
folder, table, started = sys.argv[1], sys.argv[2], int(sys.argv[3])
ns = {"d": "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML"}
reported = {o.find("d:filename", ns).text: o.find("d:mtime", ns)
            for o in ET.parse(os.path.join(folder, "report.xml")).getroot().findall(".//d:fileobject", ns)}
dated = 0
for line in open(table):
    name, *dates = line.rstrip("\n").split("\t")
    date = next((d for d in dates if d != "-"), None)
    mtime = int(os.stat(os.path.join(folder, name)).st_mtime)
    if date is None:
        assert mtime >= started - 1 and reported[name] is None, (name, mtime)
        continue
    moment, iso = date.split("|")
    assert mtime == int(moment), (name, mtime, date)
    assert reported[name].text == iso, (name, reported[name].text, iso)
    dated += 1
assert dated > 0, "no picture on the card has a date"
PY

# An image whose size is not a whole number of sectors is reported at its true size, and a
# completed run has searched all of it.
head -c 100573 "$work/card.img" >"$work/odd.img"
mkdir "$work/odd"
"$cli" recover "$work/odd.img" --output "$work/odd" --report >"$work/odd.txt" 2>/dev/null
check "the summary gives the true size, all of it searched" grep -qx "  Bytes searched:  98.2 KiB of 98.2 KiB" "$work/odd.txt"
check "the report gives the true size and a completed search" python3 - "$work/odd/report.xml" <<'PY2'
import sys, xml.etree.ElementTree as ET
ns = {"d": "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML", "f": "urn:fennolux:dfxml:1"}
root = ET.parse(sys.argv[1]).getroot()
assert root.find("d:source/d:image_size", ns).text == "100573", root.find("d:source/d:image_size", ns).text
assert root.find("f:outcome", ns).text == "completed"
assert root.find("f:bytes_searched", ns).text == "100573"
PY2

# A second run into the same folder keeps every file and saves no copy of a picture that is
# already there; one deleted in between comes back under the next free number.
first=$(cd "$work/out" && ls -- *.jpg | sort -n | head -n 1)
rm -- "$work/out/$first"
names=$(cd "$work/out" && ls -- *.jpg)
before=$(cd "$work/out" && sha256sum -- $names | sort)
count=$(ls "$work/out" | wc -l)
jpgs=$(ls "$work/out"/*.jpg | wc -l)
second=$("$cli" recover "$work/card.img" --output "$work/out" 2>/dev/null)
after=$(cd "$work/out" && sha256sum -- $names | sort)
check "existing files are never replaced" test "$before" = "$after"
check "the second run saves only the deleted picture again" test "$(ls "$work/out" | wc -l)" -eq $((count + 1))
check "the second run says how many were already there" grep -Eq "Already there: +$jpgs " <<<"$second"


# The image is only read.
sum_before=$(sha256sum <"$work/card.img")
"$cli" recover "$work/card.img" --output "$work/out" >/dev/null 2>&1
check "the card image is unchanged" test "$(sha256sum <"$work/card.img")" = "$sum_before"

# --only keeps exactly the pictures whose main image directory names the origin; exiftool
# is the independent judge here.
for only in camera software camera,software; do
  mkdir "$work/only-$only"
  "$cli" recover "$work/card.img" --output "$work/only-$only" --only "$only" >/dev/null 2>&1
  wrong=0
  kept=0
  for f in "$work/only-$only"/*.jpg; do
    [ -e "$f" ] || continue
    kept=$((kept + 1))
    make=$(exiftool -s3 -IFD0:Make "$f" | tr -d ' ')
    software=$(exiftool -s3 -IFD0:Software "$f" | tr -d ' ')
    case $only in
      camera) [ -n "$make" ] || wrong=$((wrong + 1)) ;;
      software) [ -n "$software" ] || wrong=$((wrong + 1)) ;;
      *) [ -n "$make$software" ] || wrong=$((wrong + 1)) ;;
    esac
  done
  all=$(ls "$work/out1" | wc -l)
  check "--only $only keeps $kept of $all, each naming its origin" test "$wrong" -eq 0 -a "$kept" -gt 0 -a "$kept" -lt "$all"
done
expected=0
for f in "$work/out1"/*.jpg; do
  make=$(exiftool -s3 -IFD0:Make "$f" | tr -d ' ')
  [ -n "$make" ] && expected=$((expected + 1))
done
check "--only camera misses no camera picture" test "$(ls "$work/only-camera" | wc -l)" -eq "$expected"
code=0; "$cli" exif --json "$work/out1/1.jpg" >"$work/exif.json" || code=$?
check "exif --json prints one object per file" grep -q '^{"file": ".*1.jpg", "make": .*"error": ' "$work/exif.json"

# Bad input: a clear message and exit code 2, nothing written.
expect_usage() {  # expect_usage NAME TEXT ARGS...
  local name=$1 text=$2; shift 2
  local code=0
  "$cli" "$@" >"$work/msg.txt" 2>&1 || code=$?
  check "$name exits 2" test "$code" -eq 2
  check "$name says '$text'" grep -q -- "$text" "$work/msg.txt"
}
expect_usage "missing source" "no such file or device" recover "$work/nope.img" --output "$work/out"
# Paths come from outside: an escape sequence in one is printed harmless.
esc=$(printf '\033')
code=0; "$cli" recover "$work/${esc}[2J${esc}]0;x$(printf '\007')nope.img" --output "$work/out" >"$work/msg.txt" 2>&1 || code=$?
check "a source path with escapes is refused with exit 2" test "$code" -eq 2
check "no escape character reaches the terminal from a path" test "$(tr -dc '\033\007' <"$work/msg.txt" | wc -c)" -eq 0
code=0; "$cli" exif "$work/${esc}[2Jnope.jpg" >"$work/msg.txt" 2>&1 || code=$?
check "exif prints no escape character from a file name" test "$(tr -dc '\033' <"$work/msg.txt" | wc -c)" -eq 0
expect_usage "output folder with a missing parent" "does not exist" recover "$work/card.img" --output "$work/nope/out"
check "nothing made for a missing parent" test ! -e "$work/nope"
mkfifo "$work/pipe"
code=0; timeout 20 "$cli" recover "$work/pipe" --output "$work/out" >"$work/msg.txt" 2>&1 || code=$?
check "a FIFO source is refused at once with exit 2 (got $code)" test "$code" -eq 2
check "a FIFO source is named for what it is" grep -q "neither a drive nor a disk image" "$work/msg.txt"
expect_usage "no --output" "needs --output" recover "$work/card.img"
expect_usage "folder as source" "is a folder" recover "$work" --output "$work/out"
expect_usage "unknown option" "unknown option" recover "$work/card.img" --output "$work/out" --bogus
expect_usage "bad --only" "--only takes" recover "$work/card.img" --output "$work/out" --only faces
# A missing output folder is made when its parent exists, as other recovery tools do.
code=0; "$cli" recover "$work/card.img" --output "$work/made/" >/dev/null 2>"$work/msg.txt" || code=$?
check "a missing output folder is made and the run completes" test "$code" -eq 0 -a -d "$work/made"
check "the made folder gets the pictures" test "$(ls "$work/made" | wc -l)" -eq "$(ls "$work/out1" | wc -l)"

# A reader that goes away early: no silent death by SIGPIPE (exit 141), but a message and
# the run's own exit code.
mkdir "$work/out5"
set +o pipefail
"$cli" recover "$work/card.img" --output "$work/out5" 2>"$work/msg.txt" | true
code=${PIPESTATUS[0]}
set -o pipefail
check "a closed standard output does not kill the run (exit $code)" test "$code" -eq 0
check "a closed standard output is reported" grep -q "the summary could not be written" "$work/msg.txt"

code=0; "$cli" --help >"$work/help.txt" || code=$?
check "--help exits 0" test "$code" -eq 0
check "--help gives examples" grep -q "^Examples:" "$work/help.txt"

# Ctrl-C stops the run like the window's Cancel: exit 130, and the summary says so.
truncate -s 64G "$work/sparse.img"
mkdir "$work/out3"
"$cli" recover "$work/sparse.img" --output "$work/out3" --report >"$work/stopped.txt" 2>&1 &
pid=$!
sleep 1
kill -INT "$pid"
code=0; wait "$pid" || code=$?
check "Ctrl-C ends the run with exit 130" test "$code" -eq 130
check "Ctrl-C run says it was stopped" grep -q "Stopped by the user" "$work/stopped.txt"
check "Ctrl-C run says where its search ended" grep -q "of 64.0 GiB (the search ended at byte [0-9]*)" "$work/stopped.txt"
# Its report must not read as a complete run that found nothing.
check "Ctrl-C run's report says it was stopped and how far it searched" python3 - "$work/out3/report.xml" <<'PY2'
import sys, xml.etree.ElementTree as ET
ns = {"d": "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML", "f": "urn:fennolux:dfxml:1"}
root = ET.parse(sys.argv[1]).getroot()
size = int(root.find("d:source/d:image_size", ns).text)
assert size == 64 << 30, size
assert root.find("f:outcome", ns).text == "stopped"
assert int(root.find("f:bytes_searched", ns).text) < size
PY2

# An empty image has nothing to read: the run fails with the empty-drive notice.
: >"$work/empty.img"
mkdir "$work/out2"
code=0; "$cli" recover "$work/empty.img" --output "$work/out2" >"$work/msg.txt" 2>&1 || code=$?
check "empty image fails with exit 1" test "$code" -eq 1
check "empty image names the problem" grep -q "The drive is empty" "$work/msg.txt"

# On a real block device (needs root, loop devices and an ext4 mount; skipped elsewhere):
# saving onto the file system of the device being rescued must be refused. Partitions of a
# disk are covered by the device unit tests, since loop partitions need udev.
if [ "$(id -u)" -eq 0 ] && command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null; then
  disk="$work/disk.img"
  truncate -s 40M "$disk"
  if mkfs.ext4 -q -F "$disk" && loopdev=$(losetup -f --show "$disk" 2>/dev/null) &&
     mkdir "$work/mnt" && mount "$loopdev" "$work/mnt" 2>/dev/null; then
    mounted="$work/mnt"
    expect_usage "output on the source device" "the drive being rescued" recover "$loopdev" --output "$work/mnt"
    # The image behind a mounted loop device is the same drive: saving into the mount would
    # land in the image's free space, where the deleted pictures are.
    expect_usage "output in the loop mount of the source image" "the drive being rescued" \
      recover "$disk" --output "$work/mnt"
    expect_usage "a missing output folder in that mount" "the drive being rescued" \
      recover "$disk" --output "$work/mnt/new"
    check "no folder is made on the source" test ! -e "$work/mnt/new"
    # An overlay writes into its upper and work folders: inside that mount, into the image.
    mkdir "$work/mnt/upper" "$work/mnt/ovwork" "$work/lower" "$work/ovl"
    if mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$work/mnt/upper,workdir=$work/mnt/ovwork" \
         "$work/ovl" 2>/dev/null; then
      extra_mounts+=("$work/ovl")
      expect_usage "output in an overlay whose upper folder is in the image's mount" "the drive being rescued" \
        recover "$disk" --output "$work/ovl"
      expect_usage "the same, rescuing the loop device" "the drive being rescued" recover "$loopdev" --output "$work/ovl"
      check "nothing is written into the overlay" test -z "$(ls -A "$work/mnt/upper")"
    else
      echo "skipped: overlay over the source's mount (no overlay mounts here)"
    fi
    if loopdev2=$(losetup -f --show -r "$disk" 2>/dev/null); then
      expect_usage "source on a second loop device over the same image" "the drive being rescued" \
        recover "$loopdev2" --output "$work/mnt"
    else
      echo "skipped: second loop device over the same image"
    fi
    mkdir "$work/out4"
    code=0; "$cli" recover "$loopdev" --output "$work/out4" >"$work/msg.txt" 2>&1 || code=$?
    check "a block device run completes" test "$code" -eq 0
    check "a block device is read to its end" grep -q '40.0 MiB of 40.0 MiB' "$work/msg.txt"
  else
    echo "skipped: block device checks (loop device or ext4 mount not available)"
  fi
else
  echo "skipped: block device checks (not root)"
fi

# File systems with a device number of their own (needs root): tmpfs and an overlay whose
# layers lie elsewhere are safe places; a FUSE mount of the card, by path or through its
# loop device, is refused, as fusefat names no source the check could follow.
if [ "$(id -u)" -eq 0 ]; then
  mkdir "$work/ram"
  if mount -t tmpfs tmpfs "$work/ram" 2>/dev/null; then
    extra_mounts+=("$work/ram")
    code=0; "$cli" recover "$work/card.img" --output "$work/ram" >"$work/msg.txt" 2>&1 || code=$?
    check "a run into tmpfs completes (exit $code)" test "$code" -eq 0
    mkdir "$work/ram/upper" "$work/ram/ovwork" "$work/ovl2" "$work/lower2"
    if mount -t overlay overlay -o "lowerdir=$work/lower2,upperdir=$work/ram/upper,workdir=$work/ram/ovwork" \
         "$work/ovl2" 2>/dev/null; then
      extra_mounts+=("$work/ovl2")
      code=0; "$cli" recover "$work/card.img" --output "$work/ovl2" >"$work/msg.txt" 2>&1 || code=$?
      check "a run into an overlay whose layers lie elsewhere completes (exit $code)" test "$code" -eq 0
    else
      echo "skipped: overlay with its layers elsewhere (no overlay mounts here)"
    fi
  else
    echo "skipped: tmpfs and overlay outputs (no tmpfs mount)"
  fi
  if [ -w /dev/fuse ] && command -v fusefat >/dev/null && command -v losetup >/dev/null; then
    cp "$work/card.img" "$work/fat.img"
    fat_sum=$(sha256sum <"$work/fat.img")
    mkdir "$work/fat" "$work/fat2"
    if fusefat -o rw+ "$work/fat.img" "$work/fat" >/dev/null 2>&1; then
      extra_mounts+=("$work/fat")
      expect_usage "output in a FUSE mount of the card image" "cannot be told" recover "$work/fat.img" --output "$work/fat"
      expect_usage "a missing output folder in that mount" "cannot be told" \
        recover "$work/fat.img" --output "$work/fat/new"
      fusermount -u "$work/fat" 2>/dev/null
    else
      echo "skipped: fusefat could not mount the card image"
    fi
    if fatloop=$(losetup -f --show "$work/fat.img" 2>/dev/null); then
      extra_loops+=("$fatloop")
      if fusefat -o rw+ "$fatloop" "$work/fat2" >/dev/null 2>&1; then
        extra_mounts+=("$work/fat2")
        expect_usage "output in a FUSE mount of the card's loop device" "cannot be told" \
          recover "$fatloop" --output "$work/fat2"
        fusermount -u "$work/fat2" 2>/dev/null
      else
        echo "skipped: fusefat could not mount the loop device"
      fi
    fi
    check "the FUSE-mounted card image is unchanged" test "$(sha256sum <"$work/fat.img")" = "$fat_sum"
  else
    echo "skipped: FUSE outputs (no /dev/fuse, fusefat or losetup)"
  fi
else
  echo "skipped: tmpfs, overlay and FUSE outputs (not root)"
fi

if [ "$failures" -ne 0 ]; then echo "$failures checks failed"; exit 1; fi
echo "all checks passed"
