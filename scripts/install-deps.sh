#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and make its sample card.
# Safe to run again: apt-get skips what is already there.
#   install-deps.sh            the Linux build and its tests
#   install-deps.sh --windows  also the Windows cross build and Wine (scripts/build-windows.sh)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  # SHA-256 of the saved pictures for the report; signatures of updates
  libsodium-dev
  # the update check's downloads; its tests' HTTP server; the publisher's signing tool
  libcurl4-openssl-dev libcpp-httplib-dev minisign
  # the carver decodes the pictures no identifier vouches for; tests encode and decode real JPEGs
  libjpeg62-turbo-dev
  # sd-bus: a drive opened through udisks2, power-off through logind
  libsystemd-dev
  # the tests' private bus and their udisks2 and logind stand-ins
  dbus python3-dbusmock
  # sample card and end-to-end tests: make pictures, tag them, build a FAT32 image without mounting
  libjpeg-turbo-progs libimage-exiftool-perl dosfstools mtools
  # test scripts parse the JSON and XML the command line writes
  python3
  # writing pictures onto a FAT stick mounted through FUSE (no hard links, no O_TMPFILE)
  fusefat
  # the decimal-separator test runs under de_DE.UTF-8, generated below
  locales
  # the privileges the window enables at start are Linux capabilities
  libcap-dev
  # fuzzing and the sanitizer build
  clang libclang-rt-dev
  # the type names file managers show ("executable", "DOS/Windows executable") for the version record
  shared-mime-info
  # the window (Qt 6 Widgets; its tests run on the offscreen platform) and its screenshots under Xvfb
  qt6-base-dev xvfb xauth fonts-dejavu-core
  # the screenshots on a dark desktop palette (qt6ct's "darker" colours)
  qt6ct
  # Japanese and Chinese captions need glyphs: the packs name Windows faces, fontconfig falls back here
  fonts-noto-cjk
  # Qt's own texts (a message box's "Cancel") in the language the window speaks
  qt6-translations-l10n
  # the install test validates the desktop entry and the AppStream record
  desktop-file-utils appstream
  # scripts/build-deb.sh: dpkg-shlibdeps writes the package's dependencies, lintian checks it
  dpkg-dev lintian
)
if [ "${1:-}" = "--windows" ]; then
  packages+=(
    # the cross compiler (POSIX threads, for std::thread) and Wine to run what it builds;
    # libjpeg-turbo is built from Debian's source package (dpkg-source, above)
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
    # GoogleTest's sources, built with the cross compiler for the tests under Wine
    googletest
  )
fi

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

# The test of the user's decimal separator needs a locale that writes a comma.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)$/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen ||
    echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen
fi
