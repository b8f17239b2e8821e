#!/bin/sh
# How a container directory's insert, find, list and remove grow with its entries (10^3 to 10^6),
# and the bytes each entry takes in the file: runs bench_fs2_scaling and, with gnuplot installed
# (./tavik bench-setup), draws the microseconds per entry into PNG (second argument, default
# docs/benchmarks-fs2.png). A B+-tree costs about log(N) per lookup, insert and remove and a
# constant per listed entry. Run by hand after building bench_fs2_scaling:
#   bench/fs2/scaling.sh [BUILD-DIR] [PNG]
set -eu
build="${1:-build}"
png="${2:-docs/benchmarks-fs2.png}"
program="$build/bench/fs2/bench_fs2_scaling"
[ -x "$program" ] || { echo "build bench_fs2_scaling first: cmake --build $build --target bench_fs2_scaling"; exit 1; }

table=$(mktemp)
trap 'rm -f "$table"' EXIT
# The container library reports the checksum it computes on closing a container on the
# standard output; those lines are left out of the table.
"$program" 1000 10000 100000 1000000 | grep -v -e '^computing MD5' -e '^MD5:' | tee "$table"

if command -v gnuplot > /dev/null; then
    gnuplot <<PLOT
set terminal png size 800,500 noenhanced
set output "$png"
set title "Container directory operations by entries in the directory"
set logscale x
set xlabel "entries in one directory"
set ylabel "microseconds per entry"
set key left top
plot "$table" every ::1 using 1:2 with linespoints title "insert", \
     "$table" every ::1 using 1:3 with linespoints title "find", \
     "$table" every ::1 using 1:4 with linespoints title "list (per entry)", \
     "$table" every ::1 using 1:5 with linespoints title "remove"
PLOT
    echo "plot: $png"
fi
# The growth from the smallest to the largest directory, per lookup: log-like growth stays small.
awk 'NR == 2 { f = $3 } END { printf "find per entry, largest / smallest directory: %.2f\n", $3 / f }' "$table"
