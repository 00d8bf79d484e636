#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds a sample memory-card image
# (pictures made here, some deleted) and gets every picture back from it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
sample="$root/sample"
mkdir -p "$sample"
bash "$root/scripts/make-sample-card.sh" "$sample/card.img" "$sample/planted"
rm -rf "$sample/recovered"
mkdir -p "$sample/recovered"
"$root/build/cli/fennolux-cli" recover "$sample/card.img" --output "$sample/recovered"
echo
echo "The recovered pictures are in $sample/recovered"
