#!/usr/bin/env bash
# Benchmark: what the store page's product list costs with a big library. `tavik-tool scan` answers
# for 1,000 sound banks of 20 containers each, 20,000 containers in all, spread over 3 library
# folders, as the application answers the page's clientProducts; beside it find(1) lists the same
# *.zyb files. 4 rounds of hyperfine, 5 runs of each command a round (20 of each in all), compared
# by their medians; the ratio is printed last. The page's answer is the scan's time less the start
# of the process, so a scan under 200 ms keeps the answer under 200 ms too.
# Usage: bench/installed/library.sh [BUILD_DIR] [PRODUCTS] [CONTAINERS_PER_PRODUCT] [FOLDERS]
#        defaults: ./build, 1000, 20, 3
# Needs the targets tavik-tool and zyb built in BUILD_DIR, and hyperfine (./tavik bench-setup).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
products="${2:-1000}"
per_product="${3:-20}"
folder_count="${4:-3}"
tool="$build/tools/tavik-tool/tavik-tool"
zyb="$build/tools/zyb/zyb"
for program in "$tool" "$zyb"; do
  [ -x "$program" ] || { echo "missing $program: cmake --build $build --target tavik-tool zyb" >&2; exit 2; }
done
command -v hyperfine > /dev/null || { echo "missing hyperfine (./tavik bench-setup)" >&2; exit 2; }

data="$(mktemp -d "${TMPDIR:-/tmp}/library-bench-XXXXXX")"
trap 'rm -rf "$data"' EXIT
home="$data/home"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

# One real container (a manifest naming its version, one small sample) copied under every name:
# the scan reads each container's header and manifest, find reads only the names.
mkdir -p "$data/content/Samples"
xml='<?xml version="1.0" encoding="UTF-8"?><Manifest><Main><Name>Bench</Name><ContentVersion>1.0.0</ContentVersion></Main></Manifest>'
python3 -c 'import struct,sys; x=sys.argv[1].encode(); sys.stdout.buffer.write(struct.pack("<i",len(x))+x)' "$xml" \
  > "$data/content/.__manifest__."
head -c 4096 /dev/urandom > "$data/content/Samples/kick.wav"
"$zyb" create "$data/template.zyb" "$data/content" > /dev/null

echo "making $((products * per_product)) containers of $products banks in $folder_count folders..." >&2
folders=()
for f in $(seq 1 "$folder_count"); do
  folders+=("$data/library$f")
  mkdir -p "$data/library$f"
done
# The copies and the product list in one process: a copy a process took minutes on a loaded machine.
python3 - "$data" "$products" "$per_product" "${folders[@]}" <<'PYTHON'
import shutil, sys
data, products, per_product, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
with open(data + "/products.json", "w") as listing:
    listing.write("[\n")
    for p in range(1, products + 1):
        folder = folders[(p - 1) % len(folders)]
        names = ["Bank%d_Part%d.zyb" % (p, c) for c in range(1, per_product + 1)]
        for name in names:
            shutil.copyfile(data + "/template.zyb", folder + "/" + name)
        files = ", ".join('{"name": "%s", "size": 1}' % name for name in names)
        listing.write('  {"type": "sound", "id": %d, "name": "Bank %d", "version": "1.0.0", "files": [%s]}%s\n'
                      % (p, p, files, "," if p < products else ""))
    listing.write("]\n")
PYTHON
for folder in "${folders[@]}"; do "$tool" library add "$folder" > /dev/null; done

# The first scan writes each folder's index; the runs measured are the later ones, as a user's are.
installed="$("$tool" scan "$data/products.json" | grep -o '"installed": *true' | wc -l)"
echo "containers: $(find "${folders[@]}" -iname '*.zyb' | wc -l), banks installed by the scan: $installed of $products" >&2
[ "$installed" -eq "$products" ] || { echo "the scan did not find every bank" >&2; exit 1; }

: > "$data/times"
for round in 1 2 3 4; do
  hyperfine -N --style none --warmup 2 --runs 5 --export-json "$data/round.json" \
    "$tool scan $data/products.json" \
    "find ${folders[*]} -iname *.zyb" > /dev/null
  # Each run's seconds as "COMMAND_INDEX SECONDS" (0: ours, 1: find).
  awk '/"times"/ { inside = 1; next } inside && /\]/ { inside = 0; index_++ ; next }
       inside { gsub (/[ ,]/, ""); print index_ + 0, $0 }' "$data/round.json" >> "$data/times"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours=$(awk '$1 == 0 { print $2 }' "$data/times" | median)
theirs=$(awk '$1 == 1 { print $2 }' "$data/times" | median)
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "median of 20: tavik-tool scan %.1f ms (goal: under 200 ms), find %.1f ms, ratio %.2f (goal 1.1)\n", o * 1000, t * 1000, o / t }'
