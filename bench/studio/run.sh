#!/usr/bin/env bash
# A studio fetching a sound bank once: four machines (network namespaces on one bridge) install the
# same bank by BitTorrent from the store's server in an "internet" namespace behind a line limited
# with tc, finding each other by local service discovery, beside one machine installing it alone.
# Each of RUNS runs takes one machine alone, then the four together, and prints the bytes the
# internet line carried (interface bytes, headers included) per archive size and the seconds; the
# last line gives the medians: bytes from the internet per archive size for the four (goal: at most
# 1.5; without LAN peers it is 4), and the time ratio, last of the four / one alone (goal: at most
# 1.3).
# Usage: sudo bench/studio/run.sh [BUILD_DIR] [SIZE_MIB] [RUNS] [RATE]   defaults: ./build, 256, 3, 200mbit
# Needs root, `ip netns`, tc and rar, the targets tavik-tool and torrent-web-seed built in
# BUILD_DIR, and about 8 x SIZE_MIB of space in $TMPDIR (/tmp when unset).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
size_mib="${2:-256}"
runs="${3:-3}"
rate="${4:-200mbit}"
studio_tool="$build/tools/tavik-tool/tavik-tool"
web_seed="$build/bench/torrent/torrent-web-seed"
for program in "$studio_tool" "$web_seed"; do
  [ -x "$program" ] || { echo "missing $program: cmake --build $build --target tavik-tool torrent-web-seed" >&2; exit 2; }
done
# shellcheck source=../../testing/studio-network.sh
. "$root/testing/studio-network.sh"
if ! why="$(studio_can_run)"; then
  echo "$why" >&2
  exit 2
fi

studio_work="$(mktemp -d "${TMPDIR:-/tmp}/studio-bench-XXXXXX")"
trap 'studio_down; rm -rf "$studio_work"' EXIT

echo "making a ${size_mib} MiB container and its archive..." >&2
mkdir -p "$studio_work/source" "$studio_work/served"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$studio_work/body"
digest="$(md5sum < "$studio_work/body" | cut -c1-32)"
{ printf 'ZYB2\003\000\000\000'; printf "$(echo "$digest" | sed 's/../\\x&/g')"; cat "$studio_work/body"; } \
  > "$studio_work/source/studio.zyb"
rm -f "$studio_work/body"
rar a -idq -ep1 -m0 "$studio_work/served/studio.rar" "$studio_work/source/studio.zyb"
archive_size="$(stat -c %s "$studio_work/served/studio.rar")"

studio_up 4 "$rate"
studio_in net "$web_seed" "$studio_work/served/studio.rar" "$studio_work/served/studio.torrent" \
  "$studio_net_address" 8080 > "$studio_work/url" 2> /dev/null &
for _ in $(seq 600); do [ -s "$studio_work/url" ] && break; sleep 0.1; done
[ -s "$studio_work/url" ] || { echo "the store's server did not start" >&2; exit 1; }
store="http://$studio_net_address:8080"
cat > "$studio_work/product.json" <<JSON
{"type": "sound", "id": 7302, "name": "Studio Bench Bank", "version": "1.0.0",
 "files": [{"name": "studio.zyb", "size": $(stat -c %s "$studio_work/source/studio.zyb"),
            "link": "$store/studio.rar", "torrent": "$store/studio.torrent"}]}
JSON

internet_bytes() { studio_in net cat /sys/class/net/eth0/statistics/tx_bytes; }
now() { date +%s.%N; }
# together M...: installs on these machines, started together, from empty homes; prints the
# internet bytes, the seconds until the last one ended, and the seconds until the last one had its
# archive (its first status after "Downloading", as its page messages show it twice a second).
together() {
  local m start before last_download=0 running=1
  local -A downloaded=()
  for m in "$@"; do rm -rf "${studio_work:?}/m$m"; studio_home "$m" > /dev/null; done
  sync
  before="$(internet_bytes)"
  start="$(now)"
  for m in "$@"; do studio_install "$m" "$studio_work/product.json"; done
  while [ "$running" = 1 ]; do
    running=0
    for m in "$@"; do
      if [ -z "${downloaded[$m]:-}" ] \
        && grep -qE '"status": "(Queuing for HD|Extracting|Checking Integrity)"' "$studio_work/m$m/out" 2> /dev/null; then
        downloaded[$m]="$(now)"
      fi
      kill -0 "${studio_pid[$m]}" 2> /dev/null && running=1
    done
    sleep 0.2
  done
  local end
  end="$(now)"
  for m in "$@"; do
    studio_wait "$m" 1 || { echo "machine $m failed: $(tail -n 3 "$studio_work/m$m/out")" >&2; exit 1; }
    cmp "$studio_work/source/studio.zyb" "$studio_work/m$m/banks/studio.zyb"
    last_download="$(awk -v l="$last_download" -v d="${downloaded[$m]:-$end}" -v s="$start" \
      'BEGIN { t = d - s; print (t > l) ? t : l }')"
  done
  echo "$(($(internet_bytes) - before)) $(awk -v a="$end" -v b="$start" 'BEGIN { print a - b }') $last_download"
}

ratios=""
times=""
download_times=""
for run in $(seq "$runs"); do
  read -r alone_bytes alone_seconds alone_download <<< "$(together 1)"
  read -r swarm_bytes swarm_seconds swarm_download <<< "$(together 1 2 3 4)"
  bytes_ratio="$(awk -v b="$swarm_bytes" -v a="$archive_size" 'BEGIN { printf "%.2f", b / a }')"
  time_ratio="$(awk -v s="$swarm_seconds" -v a="$alone_seconds" 'BEGIN { printf "%.2f", s / a }')"
  download_ratio="$(awk -v s="$swarm_download" -v a="$alone_download" 'BEGIN { printf "%.2f", s / a }')"
  awk -v r="$run" -v ab="$alone_bytes" -v as="$alone_seconds" -v ad="$alone_download" -v sb="$swarm_bytes" \
    -v ss="$swarm_seconds" -v sd="$swarm_download" -v a="$archive_size" -v br="$bytes_ratio" -v tr="$time_ratio" \
    -v dr="$download_ratio" 'BEGIN {
    printf "run %d  alone: %6.2f s (download %6.2f s), internet %.2f x archive   four: last %6.2f s (download %6.2f s), internet %.2f x archive   ratios: time %.2f, download %.2f\n",
           r, as, ad, ab / a, ss, sd, br, tr, dr }'
  ratios="$ratios $bytes_ratio"
  times="$times $time_ratio"
  download_times="$download_times $download_ratio"
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "archive $archive_size bytes, line $rate, median of $runs: bytes from the internet per archive size $(echo "$ratios" | median) (goal 1.5), download time ratio last of four / alone $(echo "$download_times" | median), time ratio last of four / alone $(echo "$times" | median) (goal 1.3)"
