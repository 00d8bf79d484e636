#!/usr/bin/env bash
# Starts the real window under Xvfb, goes through its three pages and a run on the sample
# card, and writes PNGs of it to docs/screenshots/ (or PNG_DIR); under Xvfb also the open
# drive list and the help F1 shows. Needs a build
# (scripts/build.sh) and the packages of scripts/install-deps.sh (xvfb, the sample card's
# tools). With FENNOLUX_SHOTS_PLATFORM=offscreen it needs no X server: Qt draws the window in
# memory (the test of this script does so).
# FENNOLUX_SHOTS_LOOKS=1 also takes the same pictures on a dark desktop (qt6ct's "darker"
# colours, in PNG_DIR/dark) and at twice the scale on a 1280x900 screen (in PNG_DIR/2x), to see
# the window keep its light look and fit the screen; xcb only.
#   scripts/screenshots.sh [BUILD_DIR [PNG_DIR]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${FENNOLUX_BUILD_DIR:-$root/build}}
pngs=${2:-$root/docs/screenshots}
tool=$build/tests/ui/ui_screenshots
if [ ! -x "$tool" ]; then
  cmake --build "$build" --target ui_screenshots
fi
# FENNOLUX_SHOTS_WORK keeps the card, its manifest and the rescued pictures there.
if [ -n "${FENNOLUX_SHOTS_WORK:-}" ]; then
  work=$FENNOLUX_SHOTS_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/fennolux-shots.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
bash "$root/scripts/make-sample-card.sh" "$work/card.img" "$work/manifest" >/dev/null
mkdir -p "$work/rescued" "$pngs"
if [ "${FENNOLUX_SHOTS_PLATFORM:-xcb}" = offscreen ]; then
  QT_QPA_PLATFORM=offscreen "$tool" "$work/card.img" "$work/rescued" "$pngs"
else
  # A desktop-sized screen; the window is centred on it and grabbed on its own.
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x700x24" \
    "$tool" "$work/card.img" "$work/rescued" "$pngs"
  if [ "${FENNOLUX_SHOTS_LOOKS:-0}" = 1 ]; then
    # qt6ct reads its settings from the user's folder: a throwaway one with the dark scheme.
    mkdir -p "$work/config/qt6ct" "$work/rescued-dark" "$work/rescued-2x" "$pngs/dark" "$pngs/2x"
    printf '[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\ncustom_palette=true\nstyle=Fusion\n' \
      >"$work/config/qt6ct/qt6ct.conf"
    XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORMTHEME=qt6ct QT_QPA_PLATFORM=xcb \
      xvfb-run -a -s "-screen 0 1024x700x24" "$tool" "$work/card.img" "$work/rescued-dark" "$pngs/dark"
    QT_SCALE_FACTOR=2 QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" \
      "$tool" "$work/card.img" "$work/rescued-2x" "$pngs/2x"
  fi
fi
