#!/usr/bin/env bash
# BitTorrent from a local web seed beside a plain HTTP download of the same file from the same
# server, RUNS runs of each taken in turns and compared by their medians:
#   tavik-tool torrent FILE.torrent FOLDER     (libtorrent, the file's web seed only)
#   tavik-tool download URL FILE               (libcurl)
# Usage: bench/torrent/run.sh [BUILD_DIR] [SIZE_MIB] [RUNS]    (defaults: ./build, 1024, 3)
# Needs the targets tavik-tool and torrent-web-seed built in BUILD_DIR, and 3 x SIZE_MIB of space
# in $TMPDIR (/tmp when unset).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
size_mib="${2:-1024}"
runs="${3:-3}"
tool="$build/tools/tavik-tool/tavik-tool"
seed="$build/bench/torrent/torrent-web-seed"
for program in "$tool" "$seed"; do
  [ -x "$program" ] || { echo "missing $program: cmake --build $build --target tavik-tool torrent-web-seed" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/torrent-bench-XXXXXX")"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/served" "$work/http" "$work/torrent"

echo "making a ${size_mib} MiB file and its torrent..." >&2
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/served/bank.rar"
"$seed" "$work/served/bank.rar" "$work/bank.torrent" > "$work/url" &
server=$!
for _ in $(seq 600); do [ -s "$work/url" ] && break; sleep 0.1; done
url="$(head -n 1 "$work/url")"
[ -n "$url" ] || { echo "the web seed did not start" >&2; exit 1; }

now() { date +%s.%N; }
seconds_of() { # COMMAND...: runs it after flushing earlier writes; prints its seconds
  sync
  local start
  start="$(now)"
  "$@" > /dev/null
  awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }'
}
http_run() { rm -f "$work/http/bank.rar"; seconds_of "$tool" download "$url" "$work/http/bank.rar"; }
torrent_run() { rm -rf "$work/torrent"; mkdir -p "$work/torrent"; seconds_of "$tool" torrent "$work/bank.torrent" "$work/torrent"; }
# The two sides take turns, which one goes first alternating from run to run.
http_all=""
torrent_all=""
for run in $(seq "$runs"); do
  if [ $((run % 2)) -eq 1 ]; then
    http_all="$http_all $(http_run)"
    torrent_all="$torrent_all $(torrent_run)"
  else
    torrent_all="$torrent_all $(torrent_run)"
    http_all="$http_all $(http_run)"
  fi
done
echo "  runs, HTTP:    $http_all" >&2
echo "  runs, torrent: $torrent_all" >&2

cmp "$work/served/bank.rar" "$work/http/bank.rar"
cmp "$work/served/bank.rar" "$work/torrent/bank.rar"

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
http_seconds="$(echo "$http_all" | median)"
torrent_seconds="$(echo "$torrent_all" | median)"
rate() { awk -v s="$size_mib" -v t="$1" 'BEGIN { printf "%.1f", s / t }'; }
printf '%-40s %8.2f s  %7s MiB/s\n' "tavik-tool download (HTTP)" "$http_seconds" "$(rate "$http_seconds")"
printf '%-40s %8.2f s  %7s MiB/s\n' "tavik-tool torrent (web seed)" "$torrent_seconds" "$(rate "$torrent_seconds")"
awk -v t="$torrent_seconds" -v h="$http_seconds" -v r="$runs" 'BEGIN { printf "median of %d, ratio torrent / download: %.2f\n", r, t / h }'
