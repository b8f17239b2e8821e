#!/bin/sh
# Benchmark: the sound-bank folder search over 20 folders holding 10,000 containers in all (500 per
# folder, spread over 10 subfolders, with as many other files beside them), against find(1) listing
# the same *.zyb files. Run once by hand after building bench_installed_scan:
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
# shellcheck disable=SC2086
hyperfine --warmup 3 --runs 20 --export-markdown "$data/result.md" \
    "$program $folders" \
    "find $folders -iname '*.zyb'"
