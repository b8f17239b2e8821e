#!/usr/bin/env bash
# A studio on real network interfaces: four machines (network namespaces on one bridge) install the
# same sound bank with "tavik-tool install" from a torrent link whose web seed is the store's server
# in an "internet" namespace behind a line limited with tc. Checks what must always hold:
#   - swarm: all four end installed and intact, and the internet line carries less than four times
#     the archive (each machine alone would fetch it whole);
#   - a machine killed mid-transfer: the others end installed and intact;
#   - a studio mirror: one machine installs with --keep-archives, nginx in its namespace serves that
#     folder, and three others install over HTTP with --mirror: all end intact, each fetched the
#     archive from the mirror, and the internet line carried the archive once;
#   - a LAN peer that sends bad pieces, which only LanPeers names (it takes no part in local
#     service discovery): its pieces fail their check, it is banned, and the install ends intact.
# Needs root and `ip netns`; says why and is skipped (status 77) without them.
# Usage: studio-test.sh TAVIK-TOOL TORRENT-WEB-SEED STUDIO-BAD-PEER
set -u
studio_tool="$1"
web_seed="$2"
bad_peer="$3"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=../../testing/studio-network.sh
. "$root/testing/studio-network.sh"

if ! why="$(studio_can_run)"; then
  echo "SKIPPED: $why"
  exit 77
fi

studio_work="$(mktemp -d)"
trap 'studio_down; rm -rf "$studio_work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The bank: one 32 MiB container of random bytes (with the digest its header carries), stored in a
# RAR archive, and the product object that names the archive and its torrent.
mkdir -p "$studio_work/source" "$studio_work/served"
head -c $((32 * 1024 * 1024)) /dev/urandom > "$studio_work/body"
digest="$(md5sum < "$studio_work/body" | cut -c1-32)"
{ printf 'ZYB2\003\000\000\000'; printf "$(echo "$digest" | sed 's/../\\x&/g')"; cat "$studio_work/body"; } \
  > "$studio_work/source/studio.zyb"
rm -f "$studio_work/body"
rar a -idq -ep1 -m0 "$studio_work/served/studio.rar" "$studio_work/source/studio.zyb"
archive_size="$(stat -c %s "$studio_work/served/studio.rar")"

studio_up 5 200mbit
studio_in net "$web_seed" "$studio_work/served/studio.rar" "$studio_work/served/studio.torrent" \
  "$studio_net_address" 8080 > "$studio_work/url" 2> /dev/null &
for _ in $(seq 100); do [ -s "$studio_work/url" ] && break; sleep 0.1; done
[ -s "$studio_work/url" ] || { echo "FAIL: the store's server did not start"; exit 1; }
store="http://$studio_net_address:8080"
cat > "$studio_work/product.json" <<JSON
{"type": "sound", "id": 7301, "name": "Studio Bank", "version": "1.0.0",
 "files": [{"name": "studio.zyb", "size": $(stat -c %s "$studio_work/source/studio.zyb"),
            "link": "$store/studio.rar", "torrent": "$store/studio.torrent"}]}
JSON

internet_bytes() { studio_in net cat /sys/class/net/eth0/statistics/tx_bytes; }

# fresh_machines M...: empty homes for these machines; the rest of the arguments after "--" are
# their settings.
fresh_machines() {
  local m machines=() settings=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do machines+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  settings=("$@")
  for m in "${machines[@]}"; do
    rm -rf "${studio_work:?}/m$m"
    studio_home "$m" "${settings[@]}" > /dev/null
  done
}

# ends_intact DESCRIPTION M: machine M's install ended with status 0 (within two minutes) and its
# container is the bank's.
ends_intact() {
  local status=0
  studio_wait "$2" 120 || status=$?
  [ "$status" = 0 ] || { fail "$1: machine $2 ended with status $status: $(tail -n 3 "$studio_work/m$2/out")"; return; }
  cmp -s "$studio_work/source/studio.zyb" "$studio_work/m$2/banks/studio.zyb" || fail "$1: machine $2's container differs"
}

# Swarm: the four machines start together and find each other by local service discovery.
fresh_machines 1 2 3 4
before="$(internet_bytes)"
for m in 1 2 3 4; do studio_install "$m" "$studio_work/product.json"; done
for m in 1 2 3 4; do ends_intact "swarm" "$m"; done
sent=$(($(internet_bytes) - before))
echo "swarm: the internet line carried $sent bytes for an archive of $archive_size"
[ "$sent" -lt $((4 * archive_size)) ] || fail "swarm: the internet line carried $sent bytes, 4 archives or more"

# A machine killed mid-transfer: once machine 4 has part of the archive it goes; the others finish.
fresh_machines 1 2 3 4
for m in 1 2 3 4; do studio_install "$m" "$studio_work/product.json"; done
for _ in $(seq 600); do
  part="$(find "$studio_work/m4/.cache" -name studio.rar 2> /dev/null | head -n 1)"
  [ -n "$part" ] && [ "$(stat -c %b "$part")" -gt 0 ] && break
  sleep 0.05
done
[ -n "$part" ] || fail "machine 4 killed: it never started its download"
kill -9 "${studio_pid[4]}" 2> /dev/null
wait "${studio_pid[4]}" 2> /dev/null
grep -q installSuccess "$studio_work/m4/out" && fail "machine 4 killed: it had ended before it was killed"
for m in 1 2 3; do ends_intact "machine 4 killed" "$m"; done

# A studio mirror: machine 1 installs over HTTP from the store and keeps the archive, nginx on
# machine 1 serves the kept folder, and machines 2 to 4 install together with it as their mirror.
cat > "$studio_work/product-http.json" <<JSON
{"type": "sound", "id": 7303, "name": "Studio Mirror Bank", "version": "1.0.0",
 "files": [{"name": "studio.zyb", "size": $(stat -c %s "$studio_work/source/studio.zyb"),
            "link": "$store/studio.rar"}]}
JSON
fresh_machines 1 2 3 4
mkdir -p "$studio_work/kept"
before="$(internet_bytes)"
studio_install 1 "$studio_work/product-http.json" --keep-archives "$studio_work/kept"
ends_intact "mirror: the keeping machine" 1
cmp -s "$studio_work/served/studio.rar" "$studio_work/kept/studio.rar" || fail "mirror: machine 1 kept no intact archive"
if why="$(studio_mirror 1 "$studio_work/kept" 8081)"; then
  mirror="http://$(studio_machine_address 1):8081/"
  for m in 2 3 4; do studio_install "$m" "$studio_work/product-http.json" --mirror "$mirror"; done
  for m in 2 3 4; do ends_intact "mirror" "$m"; done
  sent=$(($(internet_bytes) - before))
  echo "mirror: the internet line carried $sent bytes for an archive of $archive_size"
  [ "$sent" -ge "$archive_size" ] || fail "mirror: the internet line carried $sent bytes, less than the archive"
  [ "$sent" -lt $((2 * archive_size)) ] || fail "mirror: the internet line carried $sent bytes, the archive more than once"
  for m in 2 3 4; do
    grep -qE "^$(studio_machine_address "$m") .*\"GET /studio.rar HTTP/[0-9.]+\" 20[06] " "$studio_work/mirror/access.log" \
      || fail "mirror: machine $m did not fetch the archive from the mirror"
  done
else
  fail "mirror: $why"
fi

# A LAN peer that sends bad pieces: machine 5 runs it, machine 1 names it in LanPeers.
mkdir -p "$studio_work/bad"
studio_in m5 "$bad_peer" "$studio_work/served/studio.torrent" "$studio_work/served/studio.rar" "$studio_work/bad" \
  "$(studio_machine_address 5)" > "$studio_work/bad/ready" 2> /dev/null &
for _ in $(seq 200); do [ -s "$studio_work/bad/ready" ] && break; sleep 0.1; done
[ -s "$studio_work/bad/ready" ] || fail "the bad peer did not start"
fresh_machines 1 -- "LanPeers=$(studio_machine_address 5):6881"
studio_install 1 "$studio_work/product.json"
ends_intact "bad peer" 1
log=("$studio_work/m1/out" "$studio_work/m1/.config/Varno Tavik/Varno Tavik.log")
grep -qs "failed its check" "${log[@]}" || fail "bad peer: no piece from it failed its check (was it reached?)"
grep -qs "Peer $(studio_machine_address 5):6881 banned" "${log[@]}" || fail "bad peer: it was not banned"

[ "$failures" = 0 ] && echo "PASS" || echo "$failures failure(s)"
[ "$failures" = 0 ]
