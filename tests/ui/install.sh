#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that both programs, the menu entry,
# icon and AppStream record land where the desktop looks, and that the desktop's own
# validators accept the entry and the record.
#   install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/fennolux-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
id=example.tarnwick.Fennolux
for file in bin/fennolux bin/fennolux-cli share/applications/$id.desktop \
  share/icons/hicolor/scalable/apps/$id.svg share/metainfo/$id.metainfo.xml; do
  [ -f "$prefix/$file" ] || { echo "missing after install: $file" >&2; exit 1; }
done
for program in fennolux fennolux-cli; do
  [ -x "$prefix/bin/$program" ] || { echo "bin/$program is not executable" >&2; exit 1; }
done
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
# The entry starts the installed program and shows the installed icon.
grep -qx "Exec=fennolux" "$prefix/share/applications/$id.desktop"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop"
echo "install layout and validators: ok"
