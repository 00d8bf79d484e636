#!/usr/bin/env bash
# The screenshot tool still gets through the window's pages and a run on the sample card:
# scripts/screenshots.sh writes into a temporary folder, on Qt's offscreen platform like the
# other window tests, and every picture must be there as a PNG of the window's size.
#   screenshot-tool.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
pngs=$(mktemp -d "${TMPDIR:-/tmp}/fennolux-shots-test.XXXXXX")
trap 'rm -rf "$pngs"' EXIT
FENNOLUX_SHOTS_PLATFORM=offscreen bash "$root/scripts/screenshots.sh" "$build" "$pngs" >/dev/null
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
echo "screenshot tool: five pictures of the window"
