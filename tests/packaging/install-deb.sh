#!/usr/bin/env bash
# Builds the Debian package from the build, installs it with apt-get as a user would, runs
# both programs from where the package put them, and purges it: none of its files may be
# left. It changes the machine, so it runs only as root (CI's throwaway machine), and skips
# (77) when a fennolux is on the machine already: that one is not the test's to replace.
#   install-deb.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
root=$1
build=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
status=$(dpkg-query -W -f='${db:Status-Status} ${Version}' fennolux 2>/dev/null || true)
if [ -n "$status" ] && [ "${status%% *}" != not-installed ]; then
  echo "skipped: fennolux is on this machine already ($status)"
  exit 77
fi
for program in /usr/bin/fennolux /usr/bin/fennolux-cli; do
  if [ -e "$program" ]; then
    echo "skipped: $program is there already, outside any package"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/fennolux-deb.XXXXXX")
# apt reads the package as its own unprivileged user.
chmod 755 "$work"
installed=no
cleanup() {
  # A failure half-way must not leave the package on the machine for the next test run.
  if [ "$installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q fennolux >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

FENNOLUX_BUILD_DIR=$build bash "$root/scripts/build-deb.sh" "$work" >"$work/build-deb.log" 2>&1 ||
  { cat "$work/build-deb.log" >&2; fail "scripts/build-deb.sh"; }
grep '^[EWI]: ' "$work/build-deb.log" || true
project=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
debs=("$work"/fennolux_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in the output folder: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[[ $version == "$project"-* ]] || fail "package version $version is not the project's $project"
[ "$(basename "$deb")" = "fennolux_${version}_amd64.deb" ] || fail "package file named $(basename "$deb")"
# dpkg-shlibdeps found the libraries in the programs.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6widgets6 libsodium23 libcurl4; do
  [[ $depends == *"$library "* || $depends == *"$library," || $depends == *"$library" ]] ||
    fail "Depends lacks $library: $depends"
done

installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install"; }
dpkg -L fennolux >"$work/listed"
id=example.tarnwick.Fennolux
for file in /usr/bin/fennolux /usr/bin/fennolux-cli /usr/share/applications/$id.desktop \
  /usr/share/icons/hicolor/scalable/apps/$id.svg /usr/share/metainfo/$id.metainfo.xml \
  /usr/share/doc/fennolux/copyright /usr/share/doc/fennolux/changelog.Debian.gz; do
  grep -qx "$file" "$work/listed" && [ -f "$file" ] || fail "$file is not installed by the package"
done
while read -r path; do
  if [ ! -d "$path" ]; then echo "$path"; fi
done <"$work/listed" >"$work/files"

[ "$(/usr/bin/fennolux-cli --version)" = "fennolux-cli $project" ] ||
  fail "/usr/bin/fennolux-cli --version says: $(/usr/bin/fennolux-cli --version 2>&1)"

# The window must come up from its installed place (a missing library or Qt plugin ends it
# at once) and stay up until it is closed. Its settings go to a scratch folder, and its update
# check to a port where nothing listens.
mkdir -p "$work/config/fennolux"
printf '[update]\nHost=127.0.0.1:9\n' >"$work/config/fennolux/settings.ini"
XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen /usr/bin/fennolux >"$work/window.log" 2>&1 &
window=$!
sleep 3
if ! kill -0 "$window" 2>/dev/null; then
  code=0
  wait "$window" || code=$?
  cat "$work/window.log" >&2
  fail "the installed window ended by itself within 3 seconds (exit status $code)"
fi
kill -TERM "$window"
code=0
wait "$window" || code=$?
[ "$code" -eq 143 ] || { cat "$work/window.log" >&2; fail "the window did not end on SIGTERM but with status $code"; }

DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q fennolux >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get remove --purge"; }
installed=no
status=$(dpkg-query -W -f='${db:Status-Status}' fennolux 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "after the purge dpkg still knows fennolux: $status"
left=$(while read -r path; do if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi; done <"$work/files")
[ -z "$left" ] || fail "left behind after the purge: $left"
[ ! -e /usr/share/doc/fennolux ] || fail "/usr/share/doc/fennolux is left behind after the purge"
echo "package $(basename "$deb"): installed, both programs ran from /usr/bin, purged without leftovers"
