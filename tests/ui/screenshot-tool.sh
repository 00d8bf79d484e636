#!/usr/bin/env bash
# The screenshot tool still gets through the window's pages and a run on the sample card:
# scripts/screenshots.sh writes into a temporary folder, on Qt's offscreen platform like the
# other window tests, and every picture must be there as a PNG of the window's size. The
# run it shows is a real one, started from the window: every picture that lies whole on the
# sample card must have come back byte-identical.
#   screenshot-tool.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/fennolux-shots-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
pngs=$work/pngs
FENNOLUX_SHOTS_PLATFORM=offscreen FENNOLUX_SHOTS_WORK=$work/run \
  bash "$root/scripts/screenshots.sh" "$build" "$pngs" >/dev/null
for name in 1-recover 2-settings 3-about 4-run-in-progress 5-run-completed; do
  png=$pngs/$name.png
  [ -s "$png" ] || { echo "no picture: $name.png" >&2; exit 1; }
  # The PNG signature, then the header chunk's width and height, big-endian.
  read -r -a head <<<"$(od -An -tu1 -w24 -N24 "$png")"
  [ "${head[1]} ${head[2]} ${head[3]}" = "80 78 71" ] || { echo "$name.png is not a PNG" >&2; exit 1; }
  width=$(( (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19] ))
  height=$(( (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23] ))
  [ "$width x $height" = "717 x 456" ] || { echo "$name.png is $width x $height, not the window's 717 x 456" >&2; exit 1; }
done
(cd "$work/run/rescued" && sha256sum -- *.jpg | awk '{print $1}' | sort -u) >"$work/got.txt"
awk '{print $1}' "$work/run/manifest/intact.sha256" | sort -u >"$work/want.txt"
missing=$(comm -23 "$work/want.txt" "$work/got.txt" | wc -l)
[ "$missing" -eq 0 ] || { echo "the window's run missed $missing of the card's intact pictures" >&2; exit 1; }
echo "screenshot tool: five pictures of the window; the run got back all $(wc -l <"$work/want.txt") intact pictures"
