#!/usr/bin/env bash
# Benchmark: what the store page's product list costs with a big library: 1,000 sound banks of 20
# containers each, 20,000 containers in all, spread over 3 library folders. The application answers
# the page's clientProducts inside its running process; bench_installed_products answers it so, over
# the same settings and folders, and times clientProducts itself and the whole answer (the web view
# helper's line read, the call, the reply made), its own start not counted. Beside it find(1) lists
# the same *.zyb files (its start counted), and `tavik-tool scan` gives the same answer from the
# command line, the start of a process included. 4 rounds of 5 runs of each (20 of each in all),
# compared by their medians; the ratio of clientProducts to find is printed last.
# Usage: bench/installed/library.sh [BUILD_DIR] [PRODUCTS] [CONTAINERS_PER_PRODUCT] [FOLDERS]
#        defaults: ./build, 1000, 20, 3
# Needs the targets tavik-tool, zyb and bench_installed_products built in BUILD_DIR, and hyperfine
# (./tavik bench-setup).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
products="${2:-1000}"
per_product="${3:-20}"
folder_count="${4:-3}"
tool="$build/tools/tavik-tool/tavik-tool"
zyb="$build/tools/zyb/zyb"
inprocess="$build/bench/installed/bench_installed_products"
for program in "$tool" "$zyb" "$inprocess"; do
  [ -x "$program" ] || { echo "missing $program: cmake --build $build --target tavik-tool zyb bench_installed_products" >&2; exit 2; }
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
installed="$("$tool" scan "$data/products.json" 2> /dev/null | grep -o '"installed": *true' | wc -l)"
echo "containers: $(find "${folders[@]}" -iname '*.zyb' | wc -l), banks installed by the scan: $installed of $products" >&2
[ "$installed" -eq "$products" ] || { echo "the scan did not find every bank" >&2; exit 1; }

: > "$data/times"
for round in 1 2 3 4; do
  # Each run's milliseconds as "WHAT MILLISECONDS" (call: clientProducts, answer: the page's answer,
  # tool: tavik-tool scan, find: find, stat: find printing each file's size and time, which the scan
  # must know to tell a container rewritten in place).
  "$inprocess" "$data/products.json" 2 5 | awk '{ print "call", $1; print "answer", $2 }' >> "$data/times"
  hyperfine -N --style none --warmup 2 --runs 5 --export-json "$data/round.json" \
    "$tool scan $data/products.json" \
    "find ${folders[*]} -iname *.zyb" \
    "find ${folders[*]} -iname *.zyb -printf '%s:%T@\n'" > /dev/null
  awk 'BEGIN { split ("tool find stat", name) }
       /"times"/ { inside = 1; next } inside && /\]/ { inside = 0; index_++ ; next }
       inside { gsub (/[ ,]/, ""); print name[index_ + 1], $0 * 1000 }' "$data/round.json" >> "$data/times"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
of() { awk -v what="$1" '$1 == what { print $2 }' "$data/times" | median; }
call=$(of call) answer=$(of answer) tool=$(of tool) theirs=$(of find) stat=$(of stat)
echo "load average: $(cut -d ' ' -f 1-3 /proc/loadavg)"
awk -v c="$call" -v a="$answer" -v s="$tool" -v t="$theirs" -v f="$stat" 'BEGIN {
  printf "median of 20: the page'"'"'s answer in the application %.1f ms (goal: under 200 ms), tavik-tool scan %.1f ms\n", a, s
  printf "median of 20: find -printf %%s:%%T@ (the size and time of each file) %.1f ms, clientProducts / that %.2f\n", f, c / f
  printf "median of 20: clientProducts %.1f ms, find %.1f ms, ratio %.2f (goal 1.1)\n", c, t, c / t }'
