#!/usr/bin/env bash
# A whole sound-bank install beside the standard tools doing the same steps, RUNS runs of each taken
# in turns and compared by their medians, on a bank of one container of SIZE_MIB:
#   tavik-tool install PRODUCT.json   beside  curl -o ARCHIVE URL; unrar x ARCHIVE FOLDER/; md5sum CONTAINER
# Both fetch from the same local server (transfer-bench-server). The tool runs in a home of its own
# inside the scratch folder, so the user's settings and sound banks are never touched.
# Usage: bench/install/run.sh [BUILD_DIR] [SIZE_MIB] [RUNS]     defaults: ./build, 1024, 3
# Needs the targets tavik-tool and transfer-bench-server built in BUILD_DIR, the commands curl, rar,
# unrar and md5sum, and about 5 x SIZE_MIB of space in $TMPDIR (/tmp when unset).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
size_mib="${2:-1024}"
runs="${3:-3}"
tool="$build/tools/tavik-tool/tavik-tool"
server_program="$build/bench/transfer/transfer-bench-server"
for program in "$tool" "$server_program"; do
  [ -x "$program" ] || { echo "missing $program: cmake --build $build --target tavik-tool transfer-bench-server" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/install-bench-XXXXXX")"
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

echo "making a ${size_mib} MiB container and its archive..." >&2
mkdir -p "$work/source" "$work/served"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/body"
digest="$(md5sum < "$work/body" | cut -c1-32)"
{ printf 'ZYB2\003\000\000\000'; printf "$(echo "$digest" | sed 's/../\\x&/g')"; cat "$work/body"; } > "$work/source/bench.zyb"
rm -f "$work/body"
rar a -idq -ep1 -m1 "$work/served/bench.rar" "$work/source/bench.zyb"

"$server_program" "$work/served" > "$work/url" &
server=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url="$(head -n 1 "$work/url")bench.rar"
size="$(stat -c %s "$work/source/bench.zyb")"
cat > "$work/product.json" <<JSON
{"type": "sound", "id": 9001, "name": "Bench Bank", "version": "1.0.0",
 "files": [{"name": "bench.zyb", "size": $size, "link": "$url"}]}
JSON

standard() {
  curl -s -o "$work/standard.rar" "$url"
  unrar x -idq -o+ "$work/standard.rar" "$work/standard/"
  md5sum "$work/standard/bench.zyb"
  rm -f "$work/standard.rar"
}
standard_run() { rm -rf "$work/standard"; time_of standard; }
home="$work/home"
ours_run() {
  rm -rf "$home" "$work/installed"
  time_of env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" "$tool" install "$work/product.json" --install-folder "$work/installed"
}
# The two sides take turns, which one goes first alternating from run to run.
ours_all=""
standard_all=""
for run in $(seq "$runs"); do
  if [ $((run % 2)) -eq 1 ]; then
    ours_all="$ours_all $(ours_run)"
    standard_all="$standard_all $(standard_run)"
  else
    standard_all="$standard_all $(standard_run)"
    ours_all="$ours_all $(ours_run)"
  fi
done
echo "  runs, ours:     $ours_all" >&2
echo "  runs, standard: $standard_all" >&2
cmp "$work/source/bench.zyb" "$work/installed/bench.zyb"
rm -rf "$work/standard"

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours_seconds="$(echo "$ours_all" | median)"
standard_seconds="$(echo "$standard_all" | median)"
awk -v o="$ours_seconds" -v t="$standard_seconds" -v s="$size_mib" -v r="$runs" 'BEGIN {
  printf "install   tavik-tool %7.2f s %7.1f MiB/s   curl+unrar+md5sum %7.2f s %7.1f MiB/s   median of %d, ratio %.2f\n",
         o, s / o, t, s / t, r, o / t }'
