#!/usr/bin/env bash
# An ordinary user recovers from a drive it may not open: the command line asks udisks2 on
# the system bus, and gets the descriptor over it. The bus is a dbus-daemon of this test's
# own and udisks2 a python3-dbusmock stand-in, which opens the device as root, as udisks does.
#   udisks.sh CLI_BINARY SOURCE_ROOT
# Exits 77 (skipped) where it cannot run: not root (it needs a loop device and a second
# user), or no dbus-daemon, dbusmock, losetup or setpriv.
set -euo pipefail
cli=$1
root=$2
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root, to make a loop device and to run the command line as nobody"
for tool in dbus-daemon losetup setpriv cjpeg; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
python=/usr/bin/python3
"$python" -c "import dbusmock" 2>/dev/null || skip "python3-dbusmock is not installed (apt-get install python3-dbusmock)"
id nobody >/dev/null 2>&1 || skip "no user nobody to run as"

work=$(mktemp -d "${TMPDIR:-/tmp}/fennolux-udisks.XXXXXX")
chmod 755 "$work"
daemon="" mock="" loopdev=""
cleanup() {
  [ -n "$mock" ] && kill "$mock" 2>/dev/null && wait "$mock" 2>/dev/null
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null
  [ -n "$loopdev" ] && losetup -d "$loopdev" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; failures=$((failures + 1)); fi
}

# A card: a picture between stretches of zeros, on a loop device only root may open.
"$python" -c "
import sys
w, h = 64, 48
sys.stdout.buffer.write(b'P6 %d %d 255\n' % (w, h) + bytes((x * 4 + y * 3) % 256 for y in range(h) for x in range(w) for _ in range(3)))
" >"$work/picture.ppm"
cjpeg -quality 90 "$work/picture.ppm" >"$work/picture.jpg"
{ head -c 65536 /dev/zero; cat "$work/picture.jpg"; head -c 65536 /dev/zero; } >"$work/card.img"
truncate -s 1M "$work/card.img"
loopdev=$(losetup --find --show --read-only "$work/card.img")
chmod 600 "$loopdev"
mkdir "$work/out"
chown nobody "$work/out"

cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>fennolux-test</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
  </policy>
</busconfig>
EOF
# With --fork it answers once it listens: its address, then its process id.
{ read -r address; read -r daemon; } < <(dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 \
  --print-pid=1 2>/dev/null)
export DBUS_SYSTEM_BUS_ADDRESS=$address

"$python" -m dbusmock --system --logfile "$work/udisks.log" --template "$root/tests/platform/udisks2_fake.py" \
  -p "{\"devices\": {\"$loopdev\": {\"image\": \"$loopdev\"}}}" &
mock=$!
# Twenty seconds only bound a broken stand-in; nothing here is timed.
for _ in $(seq 200); do
  dbus-send --bus="$address" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.UDisks2 2>/dev/null | grep -q "boolean true" && break
  sleep 0.1
done

as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
check "nobody may not open $loopdev itself" as_nobody test ! -r "$loopdev"

status=0
as_nobody "$cli" recover "$loopdev" --output "$work/out" >"$work/summary.txt" 2>"$work/progress.txt" || status=$?
check "run as nobody completes (exit $status)" test "$status" -eq 0
check "the picture comes back byte-identical" cmp -s "$work/out/1.jpg" "$work/picture.jpg"
check "udisks was asked to open the device read-only" grep -q 'OpenDevice "r" {}' "$work/udisks.log"

# Without udisks on the bus the failure says what to do instead.
kill "$mock" && wait "$mock" 2>/dev/null || true
mock=""
status=0
as_nobody "$cli" recover "$loopdev" --output "$work/out" >"$work/summary.txt" 2>"$work/progress.txt" || status=$?
check "without udisks the run fails (exit $status)" test "$status" -eq 1
check "and says: sudo, or the disk group" grep -q "Run the program with sudo, or add yourself to the disk group" "$work/summary.txt"

if [ "$failures" -ne 0 ]; then
  echo "--- summary"; cat "$work/summary.txt"; echo "--- progress"; cat "$work/progress.txt"
  exit 1
fi
