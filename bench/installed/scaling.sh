#!/bin/sh
# How the sound-bank folder search grows with the containers it finds, beside find(1): for N = 1,
# 10, 100, 1,000, 10,000 and 100,000 containers (1,000 to a subfolder, with as many other files
# beside them) the medians of 10 runs of each, taken in turns, then the ratio. With gnuplot
# installed (./tavik bench-setup) it also draws the table into PNG (second argument, default
# docs/benchmarks-scan.png). Run by hand after building bench_installed_scan:
#   bench/installed/scaling.sh [BUILD-DIR] [PNG]
set -eu
build="${1:-build}"
png="${2:-docs/benchmarks-scan.png}"
program="$build/bench/installed/bench_installed_scan"
[ -x "$program" ] || { echo "build bench_installed_scan first: cmake --build $build --target bench_installed_scan"; exit 1; }

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%10s %12s %12s %8s\n' containers ours_ms find_ms ratio | tee "$data/table"
for n in 1 10 100 1000 10000 100000; do
    rm -rf "$data/banks"
    i=0
    while [ "$i" -lt "$n" ]; do
        sub="$data/banks/sub$((i / 1000))"
        mkdir -p "$sub"
        last=$((i + 1000 < n ? i + 1000 : n))
        (cd "$sub" && seq "$i" $((last - 1)) | sed 's/.*/Bank&.zyb\nreadme&.txt/' | xargs touch)
        i=$last
    done
    : > "$data/times"
    for round in 1 2; do
        hyperfine -N --style none --warmup 2 --runs 5 --export-json "$data/round.json" \
            "$program $data/banks" "find $data/banks -iname *.zyb" > /dev/null 2>&1
        awk '/"times"/ { inside = 1; next } inside && /\]/ { inside = 0; index_++ ; next }
             inside { gsub (/[ ,]/, ""); print index_ + 0, $0 }' "$data/round.json" >> "$data/times"
    done
    ours=$(awk '$1 == 0 { print $2 }' "$data/times" | median)
    theirs=$(awk '$1 == 1 { print $2 }' "$data/times" | median)
    awk -v n="$n" -v o="$ours" -v t="$theirs" 'BEGIN { printf "%10d %12.2f %12.2f %8.2f\n", n, o * 1000, t * 1000, o / t }' |
        tee -a "$data/table"
done

if command -v gnuplot > /dev/null; then
    gnuplot <<PLOT
set terminal png size 800,500 noenhanced
set output "$png"
set title "Sound-bank folder search beside find -iname '*.zyb' (median of 10 runs)"
set logscale xy
set xlabel "containers (as many other files beside them)"
set ylabel "milliseconds"
set key left top
plot "$data/table" every ::1 using 1:2 with linespoints title "bench_installed_scan", \
     "$data/table" every ::1 using 1:3 with linespoints title "find"
PLOT
    echo "plot: $png"
fi
tail -n 1 "$data/table" | awk '{ printf "ratio at %d containers: %.2f\n", $1, $4 }'
