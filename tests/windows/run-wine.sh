#!/usr/bin/env bash
# Builds the Windows command line and tests (scripts/build-windows.sh) and runs them under
# Wine, without a display:
#   - the unit tests of common, metadata and the engine, and the Windows platform tests;
#   - the sample card (scripts/make-sample-card.sh) recovered by fennolux-cli.exe into a
#     folder named outside ASCII: its 40 intact pictures must come back byte-identical;
#   - `fennolux-cli.exe version --json` on Windows DLLs and on itself against what
#     VerQueryValueW says (verqueryvalue.exe);
#   - `fennolux-cli.exe drives --all` lists the prefix's drive letters.
#
#   tests/windows/run-wine.sh [BUILD_DIR]     (default build-windows/)
#
# The Wine prefix lives in BUILD_DIR/wine-prefix; WINEDEBUG=-all keeps Wine quiet.
# Ends with "N passed, M failed" and fails when anything failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-windows}
started=$(date +%s)

bash "$root/scripts/build-windows.sh" "$build"
build=$(cd "$build" && pwd)
built=$(date +%s)

export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and asking for them would wait for a download.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
wine=wine
command -v wine >/dev/null || wine=/usr/lib/wine/wine64
# One Wine server for every program below, ended on every way out.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
"$wine" wineboot --init >/dev/null 2>&1
prefix_ready=$(date +%s)

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1" >&2; }

# --- unit tests -----------------------------------------------------------------------
gtests=0
for test in tests/common/common_tests tests/metadata/metadata_tests tests/metadata/metadata_corpus_tests \
            tests/engine/engine_tests tests/engine/engine_corpus_tests tests/engine/engine_report_tests \
            tests/windows/windows_platform_tests; do
  log=$build/$test.wine.log
  if (cd "$build" && "$wine" "$test.exe") >"$log" 2>&1; then
    count=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -n 1)
    skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:/\1/p' "$log" | tail -n 1)
    gtests=$((gtests + ${count:-0}))
    pass "$(basename "$test"): ${count:-0} tests passed${skipped:+, $skipped skipped}"
  else
    grep -E '^\[  FAILED  \]' "$log" >&2 || tail -n 20 "$log" >&2
    fail "$(basename "$test") (log: $log)"
  fi
done
units_done=$(date +%s)

# --- the sample card ------------------------------------------------------------------
sample=$build/wine-sample
rm -rf "$sample"
mkdir -p "$sample"
# Names outside ASCII on both sides: arguments are UTF-8, Windows' paths UTF-16.
card="Karte-ü.img"
out="Bilder-ä日本"
bash "$root/scripts/make-sample-card.sh" "$sample/$card" "$sample/planted" >/dev/null
if (cd "$sample" && "$wine" "$build/cli/fennolux-cli.exe" recover "$card" --output "$out" --report) \
    >"$sample/recover.log" 2>&1; then
  want=$(awk '{print $1}' "$sample/planted/intact.sha256" | sort -u)
  got=$(cd "$sample/$out" && sha256sum -- *.jpg | awk '{print $1}' | sort -u)
  intact=$(comm -12 <(echo "$want") <(echo "$got") | wc -l)
  wanted=$(echo "$want" | wc -l)
  if [ "$intact" -eq "$wanted" ] && grep -q '<fileobject>' "$sample/$out/report.xml"; then
    pass "sample card: $intact of $wanted intact pictures byte-identical in $out, report.xml written"
  else
    fail "sample card: $intact of $wanted intact pictures byte-identical (log: $sample/recover.log)"
  fi
else
  cat "$sample/recover.log" >&2
  fail "sample card: fennolux-cli.exe recover failed"
fi
card_done=$(date +%s)

# --- version records against VerQueryValueW -------------------------------------------
system32='C:\windows\system32'
for file in "$system32\\kernel32.dll" "$system32\\comctl32.dll" "$system32\\shell32.dll" \
            "$system32\\user32.dll" "$(winepath -w "$build/cli/fennolux-cli.exe")"; do
  ours=$("$wine" "$build/cli/fennolux-cli.exe" version --json "$file" 2>&1) || true
  windows=$("$wine" "$build/tests/windows/verqueryvalue.exe" "$file" 2>&1) || true
  if verdict=$(python3 - "$ours" "$windows" <<'EOF'
import json, sys
try:
    ours, windows = json.loads(sys.argv[1]), json.loads(sys.argv[2])
except ValueError as e:
    print(f"unreadable output: {e}: {sys.argv[1][:200]!r} / {sys.argv[2][:200]!r}")
    sys.exit(1)
differ = [k for k in windows if ours.get(k) != windows[k]]
if differ:
    print("differ in " + ", ".join(f"{k}: {ours.get(k)!r} / {windows[k]!r}" for k in differ))
    sys.exit(1)
if not windows["FileVersion"]:
    print("no FileVersion to compare")
    sys.exit(1)
print(f"{len(windows)} values agree, FileVersion {windows['FileVersion']}")
EOF
  ); then
    pass "version of $file: $verdict"
  else
    fail "version of $file: $verdict"
  fi
done

# --- the drive list -------------------------------------------------------------------
drives=$("$wine" "$build/cli/fennolux-cli.exe" drives --all 2>/dev/null | tr -d '\r') || true
if grep -qE '^\[C:\] .*\\\\\.\\C:$' <<<"$drives"; then
  pass "drives --all lists C: as \\\\.\\C: ($(wc -l <<<"$drives") drives)"
else
  printf '%s\n' "$drives" >&2
  fail "drives --all does not list C:"
fi
ended=$(date +%s)

echo
echo "Windows build and Wine run: build $((built - started)) s, Wine prefix $((prefix_ready - built)) s," \
     "unit tests $((units_done - prefix_ready)) s ($gtests tests), sample card $((card_done - units_done)) s," \
     "version and drives $((ended - card_done)) s; $((ended - started)) s in all"
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
