#!/usr/bin/env bash
# BitTorrent from a local web seed beside its peer and its floor, RUNS runs of each taken in turns
# (the order rotating from run to run) and compared by their medians:
#   ours:  tavik-tool torrent FILE.torrent FOLDER    (libtorrent, the file's web seed only)
#   peer:  aria2c FILE.torrent                         (same torrent and web seed; DHT, local peer
#                                                       discovery and seeding off)
#   floor: tavik-tool download URL FILE, then sha1sum FILE
# A BitTorrent client must hash every piece, so the plain download plus one hash of the file is the
# least any of them can take.
# Usage: bench/torrent/run.sh [BUILD_DIR] [SIZE_MIB] [RUNS]    (defaults: ./build, 1024, 3)
# Needs the targets tavik-tool and torrent-web-seed built in BUILD_DIR, aria2c (Debian's aria2) and
# 4 x SIZE_MIB of space in $TMPDIR (/tmp when unset).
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
command -v aria2c > /dev/null || { echo "missing aria2c: apt-get install aria2 (./tavik bench-setup)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/torrent-bench-XXXXXX")"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/served" "$work/http" "$work/torrent" "$work/aria2"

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
hash_run() { seconds_of sha1sum "$work/http/bank.rar"; }
torrent_run() { rm -rf "$work/torrent"; mkdir -p "$work/torrent"; seconds_of "$tool" torrent "$work/bank.torrent" "$work/torrent"; }
aria2_run() {
  rm -rf "$work/aria2"; mkdir -p "$work/aria2"
  seconds_of aria2c --quiet=true --enable-dht=false --enable-dht6=false --bt-enable-lpd=false \
    --enable-peer-exchange=false --seed-time=0 --file-allocation=none --check-certificate=false \
    --bt-save-metadata=false --dir="$work/aria2" "$work/bank.torrent"
}
# The sides take turns, the order rotating from run to run. The floor is the download and the hash
# taken one after the other, as a client that hashes after downloading would.
torrent_all=""
aria2_all=""
floor_all=""
http_all=""
floor_run() {
  local download hash
  download="$(http_run)"
  hash="$(hash_run)"
  http_all="$http_all $download"
  floor_all="$floor_all $(awk -v a="$download" -v b="$hash" 'BEGIN { print a + b }')"
}
for run in $(seq "$runs"); do
  case $((run % 3)) in
    1) torrent_all="$torrent_all $(torrent_run)"; aria2_all="$aria2_all $(aria2_run)"; floor_run ;;
    2) aria2_all="$aria2_all $(aria2_run)"; floor_run; torrent_all="$torrent_all $(torrent_run)" ;;
    0) floor_run; torrent_all="$torrent_all $(torrent_run)"; aria2_all="$aria2_all $(aria2_run)" ;;
  esac
done
echo "  runs, tavik-tool torrent:   $torrent_all" >&2
echo "  runs, aria2c:               $aria2_all" >&2
echo "  runs, HTTP download:        $http_all" >&2
echo "  runs, download + sha1sum:   $floor_all" >&2

cmp "$work/served/bank.rar" "$work/http/bank.rar"
cmp "$work/served/bank.rar" "$work/torrent/bank.rar"
cmp "$work/served/bank.rar" "$work/aria2/bank.rar"

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
torrent_seconds="$(echo "$torrent_all" | median)"
aria2_seconds="$(echo "$aria2_all" | median)"
http_seconds="$(echo "$http_all" | median)"
floor_seconds="$(echo "$floor_all" | median)"
rate() { awk -v s="$size_mib" -v t="$1" 'BEGIN { printf "%.1f", s / t }'; }
printf '%-40s %8.2f s  %7s MiB/s\n' "tavik-tool torrent (web seed)" "$torrent_seconds" "$(rate "$torrent_seconds")"
printf '%-40s %8.2f s  %7s MiB/s\n' "aria2c (same torrent, web seed)" "$aria2_seconds" "$(rate "$aria2_seconds")"
printf '%-40s %8.2f s  %7s MiB/s\n' "tavik-tool download (HTTP)" "$http_seconds" "$(rate "$http_seconds")"
printf '%-40s %8.2f s  %7s MiB/s\n' "floor: download, then sha1sum" "$floor_seconds" "$(rate "$floor_seconds")"
awk -v t="$torrent_seconds" -v a="$aria2_seconds" -v f="$floor_seconds" -v r="$runs" 'BEGIN {
  printf "median of %d, ratio torrent / aria2c: %.2f (goal 0.8), torrent / floor: %.2f (goal 1.2)\n", r, t / a, t / f }'
