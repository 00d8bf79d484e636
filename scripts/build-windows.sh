#!/usr/bin/env bash
# Cross-compiles the command line for 64-bit Windows with mingw-w64, statically, into
# BUILD_DIR (default build-windows/): common, metadata, the engine, the Windows platform
# layer, fennolux-cli.exe, and the unit tests that run under Wine (tests/windows/run-wine.sh).
# The window is not built: Debian has no Qt for Windows.
#
#   scripts/build-windows.sh [BUILD_DIR] [CMAKE_ARGS...]
#
# Debian ships no Windows build of libjpeg-turbo, so its Debian source package is fetched
# with apt-get source (through a private source list: the system's apt setup is left as it
# is) and built here; GoogleTest is built from /usr/src/googletest. Both land in
# BUILD_DIR/deps and are built once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows}
[ $# -gt 0 ] && shift
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${FENNOLUX_JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
deps=$build/deps
prefix=$deps/prefix

bash "$root/scripts/install-deps.sh" --windows

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

if [ ! -f "$prefix/lib/libjpeg.a" ]; then
  src=$deps/src
  apt_dir=$deps/apt
  mkdir -p "$src" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  echo "deb-src http://deb.debian.org/debian bookworm main" > "$apt_dir/sources.list"
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
            -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update >/dev/null
  (cd "$src" && apt-get "${apt_opts[@]}" source --download-only libjpeg-turbo >/dev/null)
  rm -rf "$src/libjpeg-turbo"
  dpkg-source --no-check -x "$(ls "$src"/libjpeg-turbo_*.dsc | head -n 1)" "$src/libjpeg-turbo" >/dev/null
  # Only the static library: no SIMD (it would need nasm), no TurboJPEG API, no tools.
  cmake -S "$src/libjpeg-turbo" -B "$deps/libjpeg-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    "${launcher[@]}" >/dev/null
  cmake --build "$deps/libjpeg-build" --target jpeg-static -j "$jobs"
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$src/libjpeg-turbo"/{jpeglib.h,jmorecfg.h,jerror.h} "$deps/libjpeg-build/jconfig.h" "$prefix/include/"
  cp "$deps/libjpeg-build/libjpeg.a" "$prefix/lib/libjpeg.a"
fi

if [ ! -f "$prefix/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$deps/googletest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "${launcher[@]}" >/dev/null
  cmake --build "$deps/googletest-build" -j "$jobs"
  cmake --install "$deps/googletest-build" >/dev/null
fi

# The tests are run under Wine (tests/windows/run-wine.sh); ctest can run them too, through
# the emulator, once WINEPREFIX names a prefix. They are listed when ctest runs, not at build
# time, so building needs no Wine. Wine shows the build machine's / as drive Z:, where the
# corpus tests find the shared pictures.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DFENNOLUX_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENNOLUX_UI=OFF -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST "-DFENNOLUX_CORPUS_DIR=Z:$root/../shared/corpus" \
  "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
