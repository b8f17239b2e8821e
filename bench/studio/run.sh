#!/usr/bin/env bash
# A studio fetching a sound bank once: four machines (network namespaces on one bridge) install the
# same bank by BitTorrent from the store's server in an "internet" namespace behind a line limited
# with tc, finding each other by local service discovery, beside one machine installing it alone,
# and the same bank through a studio mirror: one machine installs it over HTTP keeping its archive,
# nginx on that machine serves the kept folder, and the three others install it from there.
# Each of RUNS runs takes one machine alone, then the four together, then the mirror set-up, and
# prints the bytes the internet line carried (interface bytes, headers included) per archive size
# and the seconds; the last line gives the medians: bytes from the internet per archive size for
# the four (goal: at most 1.5; without LAN peers it is 4) and for the mirror set-up (1 when the
# archive crosses the line once), and the time ratio, last of the four / one alone (goal: at most
# 1.3).
# Usage: sudo bench/studio/run.sh [BUILD_DIR] [SIZE_MIB] [RUNS] [RATE]   defaults: ./build, 256, 3, 200mbit
# Needs root, `ip netns`, tc, rar and nginx, the targets tavik-tool and torrent-web-seed built in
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
mkdir -p "$studio_work/kept"
if ! why="$(studio_mirror 1 "$studio_work/kept" 8080)"; then
  echo "$why" >&2
  exit 2
fi
mirror="http://$(studio_machine_address 1):8080/"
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
# The same bank with no torrent: the mirror is asked for HTTP downloads.
cat > "$studio_work/product-http.json" <<JSON
{"type": "sound", "id": 7304, "name": "Studio Bench Mirror Bank", "version": "1.0.0",
 "files": [{"name": "studio.zyb", "size": $(stat -c %s "$studio_work/source/studio.zyb"),
            "link": "$store/studio.rar"}]}
JSON

internet_bytes() { studio_in net cat /sys/class/net/eth0/statistics/tx_bytes; }
now() { date +%s.%N; }
# together PRODUCT M... [-- OPTION...]: installs PRODUCT on these machines, started together, from
# empty homes, with the options given to each; prints the internet bytes, the seconds until the
# last one ended, and the seconds until the last one had its archive (its first status after
# "Downloading", as its page messages show it twice a second).
together() {
  local product="$1" m start before last_download=0 running=1 machines=()
  local -A downloaded=()
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do machines+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for m in "${machines[@]}"; do rm -rf "${studio_work:?}/m$m"; studio_home "$m" > /dev/null; done
  sync
  before="$(internet_bytes)"
  start="$(now)"
  for m in "${machines[@]}"; do studio_install "$m" "$product" "$@"; done
  while [ "$running" = 1 ]; do
    running=0
    for m in "${machines[@]}"; do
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
  for m in "${machines[@]}"; do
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
mirror_ratios=""
for run in $(seq "$runs"); do
  read -r alone_bytes alone_seconds alone_download <<< "$(together "$studio_work/product.json" 1)"
  read -r swarm_bytes swarm_seconds swarm_download <<< "$(together "$studio_work/product.json" 1 2 3 4)"
  # The mirror set-up: machine 1 keeps the archive in the folder its nginx serves, then the three
  # others install together from it.
  rm -f "$studio_work/kept/studio.rar"
  read -r keep_bytes keep_seconds _ <<< "$(together "$studio_work/product-http.json" 1 -- --keep-archives "$studio_work/kept")"
  read -r mirror_bytes mirror_seconds _ <<< "$(together "$studio_work/product-http.json" 2 3 4 -- --mirror "$mirror")"
  mirror_ratio="$(awk -v k="$keep_bytes" -v m="$mirror_bytes" -v a="$archive_size" 'BEGIN { printf "%.2f", (k + m) / a }')"
  printf "run %d  mirror: keeping machine %6.2f s, three from the mirror last %6.2f s, internet %s x archive\n" \
    "$run" "$keep_seconds" "$mirror_seconds" "$mirror_ratio"
  mirror_ratios="$mirror_ratios $mirror_ratio"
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
echo "archive $archive_size bytes, line $rate, median of $runs: bytes from the internet per archive size $(echo "$ratios" | median) (goal 1.5), for the mirror set-up $(echo "$mirror_ratios" | median), download time ratio last of four / alone $(echo "$download_times" | median), time ratio last of four / alone $(echo "$times" | median) (goal 1.3)"
