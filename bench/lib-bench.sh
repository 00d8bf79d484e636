# shellcheck shell=bash
# shellcheck disable=SC2034  # sets variables its callers read (cli, work, t_wall, ...)
# Helpers shared by bench/speed.sh, bench/crafted.sh and bench/overwritten-card.sh.
# Source it after setting `repo` (the checkout the calling script lives in).
#
# Every script measures the binary given as its first argument, else $BENCH_CLI,
# else build/cli/fennolux-cli of its own checkout; so another work tree's binary is
# measured with the same recipe:  bench/speed.sh /work/wt-other/build/cli/fennolux-cli
# Work files go to $BENCH_WORK (default bench/work, git-ignored).

bench_log() { printf '[%s %s] %s\n' "${bench_name:-bench}" "$(date +%H:%M:%S)" "$*" >&2; }

# bench_setup NAME [BINARY]: sets cli (a private copy of the binary, taken now, so a
# rebuild during the run changes nothing), cli_source, cli_built, work; takes the
# work folder's lock so two runs sharing it do not write the same image at once.
bench_setup() {
  bench_name=$1
  cli_source=${2:-${BENCH_CLI:-$repo/build/cli/fennolux-cli}}
  work=${BENCH_WORK:-$repo/bench/work}
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  if [ ! -x "$cli_source" ]; then
    echo "$bench_name: no binary at $cli_source (build it, or name one: $0 PATH/fennolux-cli)" >&2
    exit 2
  fi
  cli_source=$(cd "$(dirname "$cli_source")" && pwd)/$(basename "$cli_source")
  cli_built=$(date -u -r "$cli_source" '+%Y-%m-%d %H:%M UTC')
  exec 9> "$work/.lock-$bench_name"
  if ! flock -n 9; then
    bench_log "waiting for another $bench_name run using $work"
    flock 9
  fi
  cli=$work/fennolux-cli.$bench_name.$$
  cp "$cli_source" "$cli"
  trap 'rm -f "$cli"' EXIT
  if [ ! -x /usr/bin/time ]; then
    bench_log "installing GNU time"
    local sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends time > /dev/null
  fi
}

# What the measured binary was built from, as far as its checkout tells: the last commit
# that touched the program's sources, and whether they have changes not committed.
bench_cli_commit() {
  local top sources=(engine cli common metadata platform CMakeLists.txt) commit
  top=$(git -C "$(dirname "$cli_source")" rev-parse --show-toplevel 2> /dev/null) || { echo 'no git checkout'; return; }
  commit=$(git -C "$top" log -1 --format=%h -- "${sources[@]}")
  if [ -n "$(git -C "$top" status --porcelain -- "${sources[@]}")" ]; then
    echo "sources at $commit plus uncommitted changes"
  else
    echo "sources at $commit"
  fi
}

bench_machine() {
  echo "$(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) RAM, $(. /etc/os-release && echo "$PRETTY_NAME")"
}

bench_load() { cut -d' ' -f1-3 /proc/loadavg; }

# bench_cache FILE: reads FILE so it sits in the page cache; prints the share cached
# afterwards (fincore), so a report can show that the figures are not disk reads.
bench_cache() {
  cat "$1" > /dev/null
  if command -v fincore > /dev/null 2>&1; then
    fincore --bytes --noheadings --output RES,SIZE "$1" | awk '{ printf "%.0f%%", ($2 > 0 ? 100 * $1 / $2 : 0) }'
  else
    echo '?'
  fi
}

# bench_time TIMEOUT LOG CMD...: runs CMD under GNU time with a time limit. Sets
# t_wall (seconds, from the clock around the run, ns resolution), t_user, t_sys
# (seconds), t_rss (KiB), t_status ("ok", "over N s" or "exit N"). Returns 0.
bench_time() {
  local limit=$1 log=$2 tfile rc=0 t0 t1
  shift 2
  tfile=$log.time
  t0=$(date +%s%N)
  timeout "$limit" /usr/bin/time -v -o "$tfile" "$@" < /dev/null > "$log" 2>&1 || rc=$?
  t1=$(date +%s%N)
  t_wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  t_user=$(awk -F': ' '/User time/ { print $2 }' "$tfile" 2> /dev/null)
  t_sys=$(awk -F': ' '/System time/ { print $2 }' "$tfile" 2> /dev/null)
  t_rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$tfile" 2> /dev/null)
  : "${t_user:=-}" "${t_sys:=-}" "${t_rss:=-}"
  case $rc in
    0) t_status=ok ;;
    124) t_status="over $limit s" ;;
    *) t_status="exit $rc" ;;
  esac
  return 0
}

# bench_median V...: the median of numbers ("-" when none).
bench_median() {
  printf '%s\n' "$@" | { grep -E '^[0-9.]+$' || true; } | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# bench_min V...: the smallest number ("-" when none). On a shared machine other work only
# ever slows a run, so the fastest run is the steadiest figure next to the median.
bench_min() {
  printf '%s\n' "$@" | awk '/^[0-9.]+$/ && (m == "" || $1 < m) { m = $1 } END { print (m == "" ? "-" : m) }'
}

# bench_mib KIB...: the largest of the sizes in KiB, in MiB ("-" when none).
bench_mib() {
  printf '%s\n' "$@" | awk '/^[0-9]+$/ && $1 > m { m = $1; n = 1 } END { print (n ? sprintf("%.0f MiB", m / 1024) : "-") }'
}

# bench_digests DIR: SHA-256 of every file under DIR, one a line, sorted.
bench_digests() {
  find "$1" -type f -print0 | xargs -0 -r sha256sum | cut -d' ' -f1 | sort
}

# bench_back WANTED_LIST DIR: how many distinct digests of WANTED_LIST (one a line)
# are among the files under DIR.
bench_back() {
  comm -12 <(sort -u "$1") <(bench_digests "$2" | sort -u) | wc -l
}

# bench_fill FILE BYTES SEED: seeded random bytes (bench/fill.c, built once per work folder).
bench_fill() {
  local bin=$work/fill
  if [ ! -x "$bin" ] || [ "$repo/bench/fill.c" -nt "$bin" ]; then
    cc -O2 -o "$bin" "$repo/bench/fill.c"
  fi
  "$bin" "$@"
}
