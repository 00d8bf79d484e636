#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and make its sample card.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  # tests encode and decode real JPEGs
  libjpeg62-turbo-dev
  # sample card and end-to-end tests: make pictures, tag them, build a FAT32 image without mounting
  libjpeg-turbo-progs libimage-exiftool-perl dosfstools mtools
  # fuzzing and the sanitizer build
  clang libclang-rt-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
