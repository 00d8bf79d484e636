#!/usr/bin/env bash
# The real binary's `version --json` reads its own resource: one JSON object whose keys are
# the record's field names in order, the values the build put there.
# A stripped copy, as distributions ship it, still carries the resource.
#   version.sh CLI_BINARY
set -euo pipefail
cli=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/fennolux-version.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$cli" version --json >"$work/own.json"
strip -o "$work/stripped" "$cli"
stripped=$("$cli" version --json --key "Last Compile" "$work/stripped")
case $stripped in
  *'"FileVersion": "1.4.0.0"'*'"OriginalFilename": "fennolux-cli"'*) ;;
  *) echo "FAILED: the stripped copy lost its version resource: $stripped"; exit 1 ;;
esac
python3 - "$work/own.json" "$cli" <<'PY'
import json, os, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
record = json.loads(text)
fields = ["FileName", "FileType", "CompanyName", "FileDescription", "FileVersion", "InternalName",
          "LegalCopyright", "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion",
          "Comments", "SpecialBuild", "PrivateBuild", "FileTypeText", "IsDebug", "IsPreRelease",
          "IsSpecialBuild", "IsPrivateBuild", "IsPatched", "IsInfoInferred", "AdditionalKeys"]
problems = []
if list(record) != fields: problems.append(f"keys {list(record)}")
want = {"FileName": os.path.realpath(sys.argv[2]), "FileVersion": "1.4.0.0", "ProductVersion": "1.0.0.0",
        "OriginalFilename": "fennolux-cli", "ProductName": "Fennolux", "FileTypeText": "Application",
        "IsPreRelease": True, "IsDebug": False, "IsPatched": False}
for key, value in want.items():
    if record.get(key) != value: problems.append(f"{key} = {record.get(key)!r}, want {value!r}")
extra = record.get("AdditionalKeys")
if not isinstance(extra, dict) or list(extra) != ["Last Compile"] or \
   not re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", extra["Last Compile"]):
    problems.append(f"AdditionalKeys = {extra!r}")
if text.count("\n") != 1: problems.append("not one line")
if problems:
    print("FAILED:", *problems, sep="\n  ")
    sys.exit(1)
PY
