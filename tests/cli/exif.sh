#!/usr/bin/env bash
# Runs `exif --json` of the real binary on files with awkward names and on things that are
# no picture file, and parses every line it prints with python3's json module.
#   exif.sh CLI_BINARY
set -euo pipefail
cli=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/fennolux-exif.XXXXXX")
trap 'rm -rf "$work"' EXIT

names=($'caf\xe9.jpg' $'quote"back\\slash.jpg' $'new\nline.jpg' $'tab\tctl\x01\x7f.jpg'
       $'\xed\xa0\x80surrogate.jpg' $'cut\xe2\x82.jpg' $'\xf0\x9f\x93\xb7.jpg')
args=()
for n in "${names[@]}"; do
  printf '\xff\xd8\xff\xd9' >"$work/$n"
  args+=("$work/$n")
done
mkdir "$work/folder"
args+=("$work/folder" /dev/null "$work/missing.jpg")

status=0
"$cli" exif --json "${args[@]}" >"$work/out.json" || status=$?
if [ "$status" -ne 1 ]; then echo "FAILED: exit status $status, want 1 (three files cannot be read)"; exit 1; fi

python3 - "$work/out.json" "${args[@]}" <<'PY'
import json, os, sys
out, files = sys.argv[1], [os.fsencode(a) for a in sys.argv[2:]]
def expected(name):
    # The documented rule: well-formed UTF-8 as it is, any other byte as its Latin-1 character.
    text = name.decode("utf-8", "surrogateescape")
    return "".join(chr(ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)
lines = open(out, "rb").read().split(b"\n")
assert lines[-1] == b"", "output does not end in a newline"
lines = lines[:-1]
assert len(lines) == len(files), f"{len(lines)} lines for {len(files)} files"
for raw, name in zip(lines, files):
    entry = json.loads(raw)  # raises on a line that is no JSON
    assert entry["file"] == expected(name), (entry["file"], name)
    assert set(entry) == {"file", "make", "software", "date", "error"}, entry
errors = [json.loads(raw)["error"] for raw in lines[-3:]]
assert errors[0].startswith("is a folder") and errors[1].startswith("is a device") \
    and errors[2].startswith("cannot read"), errors
print(f"ok: {len(lines)} lines, each valid JSON naming its file")
PY
