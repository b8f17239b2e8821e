#!/usr/bin/env bash
# Reading speed of `zyb cat`, side by side with `cat`, on one file of ZYB_BENCH_MIB MiB (default
# 1024) of random bytes: stored plain, enciphered with the container cipher of a new container
# (StreamCypher, cipher mode 1) and enciphered with BlowFish in a version-2 container. Every read
# goes to /dev/null from a warm page cache; one run each. Needs about 4x the size in free space in
# TMPDIR. Usage: bench/zyb/run.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-${TAVIK_BUILD_DIR:-$here/../../build}}"
zyb="$build/tools/zyb/zyb"
legacy="$build/bench/zyb/zyb-bench-legacy"
mib="${ZYB_BENCH_MIB:-1024}"

for tool in "$zyb" "$legacy"; do
  [ -x "$tool" ] || { echo "build first: cmake --build $build --target zyb zyb-bench-legacy" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zyb-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/folder/data.bin"

"$zyb" create "$work/plain.zyb" "$work/folder" > /dev/null
"$zyb" create --cipher-mode 1 "$work/stream.zyb" "$work/folder" > /dev/null
"$legacy" "$work/legacy.zyb" "$work/folder/data.bin"

# Every reader must return the same bytes.
want="$(md5sum < "$work/folder/data.bin")"
for c in plain stream; do
  [ "$("$zyb" cat "$work/$c.zyb" /data.bin | md5sum)" = "$want" ] || { echo "$c: wrong bytes" >&2; exit 1; }
done
[ "$("$zyb" cat "$work/legacy.zyb" /data.bin | md5sum)" = "$want" ] || { echo "legacy: wrong bytes" >&2; exit 1; }

seconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  awk -v ns="$((end - start))" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

printf '%-44s %9s %10s\n' "reader ($mib MiB)" seconds "MiB/s"
row() {
  local label="$1"; shift
  local s; s=$(seconds "$@")
  printf '%-44s %9s %10s\n' "$label" "$s" "$(awk -v m="$mib" -v s="$s" 'BEGIN { printf "%.0f", m / s }')"
}
row "cat (plain file)" cat "$work/folder/data.bin"
row "zyb cat, plain (mode 0)" "$zyb" cat "$work/plain.zyb" /data.bin
row "zyb cat, StreamCypher (mode 1, version 3)" "$zyb" cat "$work/stream.zyb" /data.bin
row "zyb cat, BlowFish (mode 1, version 2)" "$zyb" cat "$work/legacy.zyb" /data.bin
