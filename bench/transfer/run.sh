#!/usr/bin/env bash
# Transfers beside the standard tools, on files of SIZE_MIB:
#   tavik-tool download URL FILE      beside  curl -o FILE URL        (same local server)
#   tavik-tool extract ARCHIVE FOLDER beside  unrar x ARCHIVE FOLDER/ (same archive)
#   tavik-tool check CONTAINER        beside  md5sum CONTAINER        (same container)
# Usage: bench/transfer/run.sh [BUILD_DIR] [SIZE_MIB] [JOBS] [RUNS]
#   defaults: ./build, 1024, "download extract check" (JOBS picks some of the three), 5
# Each job runs RUNS times on each side, the two sides taking turns (which goes first alternates),
# and is reported by the median of each side; the ratio is median ours / median theirs.
# Needs the targets tavik-tool and transfer-bench-server built in BUILD_DIR, the commands curl, rar,
# unrar and md5sum, and about 4 x SIZE_MIB of space in $TMPDIR (/tmp when unset).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
size_mib="${2:-1024}"
jobs=" ${3:-download extract check} "
runs="${4:-5}"
wanted() { [[ "$jobs" == *" $1 "* ]]; }
tool="$build/tools/tavik-tool/tavik-tool"
server_program="$build/bench/transfer/transfer-bench-server"
for program in "$tool" "$server_program"; do
  [ -x "$program" ] || { echo "missing $program: cmake --build $build --target tavik-tool transfer-bench-server" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/transfer-bench-XXXXXX")"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

now() { date +%s.%N; }
# time_of COMMAND...: runs the command after flushing earlier writes; prints its seconds.
time_of() {
  sync
  local start
  start="$(now)"
  "$@" > /dev/null
  awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }'
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
report() { # name, ours (seconds of every run), theirs, their name
  local o t
  o="$(echo "$2" | median)"
  t="$(echo "$3" | median)"
  awk -v n="$1" -v o="$o" -v t="$t" -v s="$size_mib" -v tn="$4" -v r="$runs" 'BEGIN {
    printf "%-9s tavik-tool %7.2f s %7.1f MiB/s   %-8s %7.2f s %7.1f MiB/s   median of %d, ratio %.2f\n", n, o, s / o, tn, t, s / t, r, o / t }'
  echo "  runs, ours:   $2" >&2
  echo "  runs, theirs: $3" >&2
}
# side_by_side OURS_FUNCTION THEIRS_FUNCTION: runs each RUNS times, taking turns; sets ours_all and theirs_all.
side_by_side() {
  ours_all=""
  theirs_all=""
  for run in $(seq "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then
      ours_all="$ours_all $("$1")"
      theirs_all="$theirs_all $("$2")"
    else
      theirs_all="$theirs_all $("$2")"
      ours_all="$ours_all $("$1")"
    fi
  done
}

echo "making a ${size_mib} MiB file..." >&2
mkdir -p "$work/served"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/served/bank.bin"

# Downloads: the same server and file for both; the served file stays in the page cache.
if wanted download; then
"$server_program" "$work/served" > "$work/url" &
server=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url="$(head -n 1 "$work/url")bank.bin"
curl_run() { rm -f "$work/curl.bin"; time_of curl -s -o "$work/curl.bin" "$url"; }
ours_run() { rm -f "$work/ours.bin"; time_of "$tool" download "$url" "$work/ours.bin"; }
side_by_side ours_run curl_run
cmp "$work/served/bank.bin" "$work/curl.bin"
cmp "$work/served/bank.bin" "$work/ours.bin"
rm -f "$work/curl.bin" "$work/ours.bin"
kill "$server"; wait "$server" 2>/dev/null || true; server=""
report download "$ours_all" "$theirs_all" "curl"
fi

# Extraction: one archive of the file (fastest method; random data does not compress).
if wanted extract; then
echo "making the archive..." >&2
rar a -idq -ep1 -m1 "$work/bank.rar" "$work/served/bank.bin"
unrar_run() { rm -rf "$work/unrar"; time_of unrar x -idq -o+ "$work/bank.rar" "$work/unrar/"; }
ours_run() { rm -rf "$work/ours"; time_of "$tool" extract "$work/bank.rar" "$work/ours"; }
side_by_side ours_run unrar_run
cmp "$work/served/bank.bin" "$work/unrar/bank.bin"
cmp "$work/served/bank.bin" "$work/ours/bank.bin"
rm -rf "$work/unrar" "$work/ours" "$work/bank.rar"
report extract "$ours_all" "$theirs_all" "unrar"
fi

# Integrity check: a container of the file (magic, version 3, MD5 of the body, body).
if wanted check; then
digest="$(md5sum < "$work/served/bank.bin" | cut -c1-32)"
{ printf 'ZYB2\003\000\000\000'; printf "$(echo "$digest" | sed 's/../\\x&/g')"; cat "$work/served/bank.bin"; } > "$work/bank.zyb"
rm -f "$work/served/bank.bin"
md5sum_run() { time_of md5sum "$work/bank.zyb"; }
ours_run() { time_of "$tool" check "$work/bank.zyb"; }
side_by_side ours_run md5sum_run
"$tool" check "$work/bank.zyb" | grep -q ': OK$'
report check "$ours_all" "$theirs_all" "md5sum"
fi
