#!/usr/bin/env bash
# Big banks: whole installs of banks of 1, 4 and 16 containers of 1 GiB (a bank's containers in one
# archive, as the store serves them) and of one single 8 GiB container, by `tavik-tool install`
# beside the standard tools doing the same steps one after the other:
#   curl -o ARCHIVE URL && unrar x ARCHIVE FOLDER/ && md5sum CONTAINER...
# For each bank: the seconds per GiB of each side, their ratio, and each side's peak resident
# memory (the largest of the chain's three programs). Then the tables as a plot (with gnuplot).
# Usage: bench/install/sizes.sh [BUILD_DIR] [UNIT_MIB] [SHAPES]
#   UNIT_MIB (default 1024) is the size of one container; SHAPES (default "1x1 4x1 16x1 1x8") lists
#   the banks as COUNTxUNITS: COUNT containers of UNITS x UNIT_MIB each.
# Needs tavik-tool and transfer-bench-server built in BUILD_DIR; curl, rar, unrar, md5sum and GNU
# time (/usr/bin/time); about 3.2 times the largest bank in $TMPDIR (/tmp when unset).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
unit_mib="${2:-1024}"
shapes="${3:-1x1 4x1 16x1 1x8}"
tool="$build/tools/tavik-tool/tavik-tool"
server_program="$build/bench/transfer/transfer-bench-server"
for program in "$tool" "$server_program"; do
  [ -x "$program" ] || { echo "missing $program: cmake --build $build --target tavik-tool transfer-bench-server" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing GNU time: apt-get install time" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/install-sizes-XXXXXX")"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/served"
"$server_program" "$work/served" > "$work/url" &
server=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
base_url="$(head -n 1 "$work/url")"

# make_bank COUNT UNITS: the archive bank.rar in the served folder holding part1.zyb ... partCOUNT.zyb,
# each of UNITS x UNIT_MIB (the container header: "ZYB2", format 3, the body's MD5). The containers
# are the same random data under their own names (hard links while the archive is made).
make_bank() {
  local count="$1" units="$2" body="$work/body"
  head -c "$((units * unit_mib * 1024 * 1024))" /dev/urandom > "$body"
  local digest
  digest="$(md5sum < "$body" | cut -c1-32)"
  mkdir -p "$work/source"
  { printf 'ZYB2\003\000\000\000'; printf "$(echo "$digest" | sed 's/../\\x&/g')"; cat "$body"; } > "$work/source/part1.zyb"
  rm -f "$body"
  for c in $(seq 2 "$count"); do ln "$work/source/part1.zyb" "$work/source/part$c.zyb"; done
  (cd "$work/source" && rar a -idq -m1 "$work/served/bank.rar" part*.zyb)
  rm -rf "$work/source"
}

# peak_of LOG: the largest "maximum resident set" (KiB) GNU time wrote into LOG, in MiB.
peak_of() { awk '{ if ($1 > m) m = $1 } END { printf "%.0f", m / 1024 }' "$1"; }
now() { date +%s.%N; }

printf '%-22s %10s %10s %8s %10s %10s\n' "bank" "ours s/GiB" "chain s/GiB" "ratio" "ours MiB" "chain MiB" > "$work/table"
for shape in $shapes; do
  count="${shape%x*}"
  units="${shape#*x}"
  gib="$(awk -v c="$count" -v u="$units" -v m="$unit_mib" 'BEGIN { printf "%.3f", c * u * m / 1024 }')"
  label="${count} x $((units * unit_mib)) MiB"
  echo "bank $label: making its archives..." >&2
  rm -f "$work/served/bank.rar"
  make_bank "$count" "$units"
  files=""
  for c in $(seq 1 "$count"); do
    files="$files${files:+, }{\"name\": \"part$c.zyb\", \"size\": $((units * unit_mib * 1024 * 1024 + 24)), \"link\": \"${base_url}bank.rar\"}"
  done
  printf '{"type": "sound", "id": 9100, "name": "Big Bank", "version": "1.0.0", "files": [%s]}\n' "$files" > "$work/product.json"

  # Ours: one install in a home of its own.
  home="$work/home"
  rm -rf "$home" "$work/installed"
  sync
  start="$(now)"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    /usr/bin/time -f '%M' -o "$work/ours.rss" "$tool" install "$work/product.json" --install-folder "$work/installed" > /dev/null
  ours="$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')"
  rm -rf "$work/installed" "$home"

  # The chain: the archive fetched, unpacked and deleted, then every container hashed.
  : > "$work/chain.rss"
  sync
  start="$(now)"
  /usr/bin/time -a -f '%M' -o "$work/chain.rss" curl -s -o "$work/chain.rar" "${base_url}bank.rar"
  /usr/bin/time -a -f '%M' -o "$work/chain.rss" unrar x -idq -o+ "$work/chain.rar" "$work/chain/"
  rm -f "$work/chain.rar"
  /usr/bin/time -a -f '%M' -o "$work/chain.rss" md5sum "$work/chain/"*.zyb > /dev/null
  chain="$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')"
  rm -rf "$work/chain"

  awk -v l="$label" -v o="$ours" -v c="$chain" -v g="$gib" -v om="$(peak_of "$work/ours.rss")" -v cm="$(peak_of "$work/chain.rss")" \
    'BEGIN { printf "%-22s %10.2f %10.2f %8.2f %10d %10d\n", l, o / g, c / g, o / c, om, cm }' >> "$work/table"
  tail -n 1 "$work/table" >&2
done
rm -f "$work/served/bank.rar"

cat "$work/table"
if command -v gnuplot > /dev/null; then
  png="${PLOT:-$root/docs/benchmarks-sizes.png}"
  awk 'NR > 1 { print NR - 1, $(NF - 4), $(NF - 3), $(NF - 1), $NF, "\"" $1 "x" $3 "\"" }' "$work/table" > "$work/plot"
  gnuplot <<PLOT
set terminal pngcairo size 900,420
set output "$png"
set multiplot layout 1,2
set style data linespoints
set xtics ()
set yrange [0:*]
set offsets graph 0.05, graph 0.05, graph 0.1, 0
set key bottom right
set title "seconds per GiB"
plot "$work/plot" using 1:2:xtic(6) title "tavik-tool install", "" using 1:3 title "curl, unrar, md5sum"
set title "peak resident memory (MiB)"
plot "$work/plot" using 1:4:xtic(6) title "tavik-tool install", "" using 1:5 title "largest of curl, unrar, md5sum"
unset multiplot
PLOT
  echo "plot: $png" >&2
fi
awk 'NR > 1 { if ($(NF - 2) > worst) worst = $(NF - 2); m = $(NF - 1); if (NR == 2 || m < low) low = m; if (m > high) high = m }
     END { printf "worst ratio ours / chain: %.2f (goal 0.8); ours peak memory from %d to %d MiB, %d MiB apart (goal: at most 64)\n", worst, low, high, high - low }' "$work/table"
