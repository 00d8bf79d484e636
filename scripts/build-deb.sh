#!/usr/bin/env bash
# Makes the Debian package fennolux_<version>-<revision>_amd64.deb from the build in build/
# (or $FENNOLUX_BUILD_DIR), reusing what is built there, and checks it with lintian: any
# error fails, warnings are shown. The package lands in OUTPUT_DIR (default: the build folder).
#   build-deb.sh [OUTPUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FENNOLUX_BUILD_DIR:-$root/build}
jobs=${FENNOLUX_JOBS:-$(nproc)}
out=${1:-$build}

if ! command -v dpkg-shlibdeps >/dev/null || ! command -v lintian >/dev/null; then
  bash "$root/scripts/install-deps.sh"
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNOLUX_UI=ON >/dev/null
fi
# A sanitizer build would ship programs that need the sanitizer runtimes and run slowly; a
# build without the window has no package configured at all.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$(cached FENNOLUX_UI)" != ON ] || [ "$(cached FENNOLUX_SANITIZE)" = ON ] || [ "$(cached FENNOLUX_TSAN)" = ON ]; then
  echo "build-deb.sh: $build is not a plain build with the window; package from one configured with" >&2
  echo "  -DFENNOLUX_UI=ON and without FENNOLUX_SANITIZE or FENNOLUX_TSAN (or set FENNOLUX_BUILD_DIR)" >&2
  exit 1
fi
cmake --build "$build" --target fennolux fennolux-cli -j "$jobs" >/dev/null

# The package's version and the top entry of its changelog must agree, or the package would
# describe another release than the one it holds.
config=$build/CPackConfig.cmake
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$config")-$(
  sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$config")
logged=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Version)
if [ "$version" != "$logged" ]; then
  echo "build-deb.sh: packaging/changelog starts at $logged but the project is $version;" >&2
  echo "  add an entry for $version at its top (dch -v $version, or by hand)" >&2
  exit 1
fi

# The staging folder lives in the build so that packing never reaches outside it.
work=$(mktemp -d "$build/deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! cpack -G DEB --config "$config" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
deb=fennolux_${version}_$(dpkg --print-architecture).deb
[ -f "$work/$deb" ] || { echo "build-deb.sh: cpack made no $deb" >&2; cat "$work/cpack.log" >&2; exit 1; }
mkdir -p "$out"
mv -f "$work/$deb" "$out/$deb"

# Errors fail the build; warnings and notes are shown for the reader.
lintian --fail-on error --display-info "$out/$deb"
echo "$out/$deb"
