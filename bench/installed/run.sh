#!/bin/sh
# Benchmark: the sound-bank folder search over 20 folders holding 10,000 containers in all (500 per
# folder, spread over 10 subfolders, with as many other files beside them), against find(1) listing
# the same *.zyb files; the ratio of the medians of 20 runs each is printed last. Run once by hand
# after building bench_installed_scan:
#   bench/installed/run.sh [BUILD-DIR]
# Needs hyperfine (in ./tavik's package list).
set -eu
build="${1:-build}"
program="$build/bench/installed/bench_installed_scan"
[ -x "$program" ] || { echo "build bench_installed_scan first: cmake --build $build --target bench_installed_scan"; exit 1; }

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
folders=""
for f in $(seq 1 20); do
    for s in $(seq 1 10); do
        dir="$data/folder$f/sub$s"
        mkdir -p "$dir"
        for i in $(seq 1 50); do
            printf 'ZYB2' > "$dir/Bank$i.zyb"
            : > "$dir/readme$i.txt"
        done
    done
    folders="$folders $data/folder$f"
done

echo "containers: $(find $folders -iname '*.zyb' | wc -l), our search: $($program $folders | wc -l)"
# The two commands take turns: 4 rounds of hyperfine, 5 runs of each per round (hyperfine runs one
# command's runs, then the other's), 20 runs of each in all, compared by their medians.
: > "$data/times"
for round in 1 2 3 4; do
    # shellcheck disable=SC2086
    hyperfine -N --style none --warmup 3 --runs 5 --export-json "$data/round.json" \
        "$program $folders" \
        "find $folders -iname *.zyb" > /dev/null
    # Each run's seconds as "COMMAND_INDEX SECONDS" (0: ours, 1: find).
    awk '/"times"/ { inside = 1; next } inside && /\]/ { inside = 0; index_++ ; next }
         inside { gsub (/[ ,]/, ""); print index_ + 0, $0 }' "$data/round.json" >> "$data/times"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours=$(awk '$1 == 0 { print $2 }' "$data/times" | median)
theirs=$(awk '$1 == 1 { print $2 }' "$data/times" | median)
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "median of 20: ours %.1f ms, find %.1f ms, ratio %.2f\n", o * 1000, t * 1000, o / t }'
