#!/usr/bin/env bash
# Benchmark: updating a 1 GiB sound bank with a 1% change by its patch, against its full update
# (download of the whole archive, extraction, check), both through the application's install
# pipeline from one local HTTP server. One run each; prints bytes and seconds of both and their
# ratios last.
#   bench/patch/run.sh [BUILD_DIR] [SIZE_MIB] [RATE_MIB_PER_S]
#   defaults: ./build, 1024, 0 (the server sends as fast as it can; give a rate to stand for the
#   user's connection)
# Needs bench_patch_update built in BUILD_DIR, the rar command, and about 6 x SIZE_MIB of space in
# $TMPDIR (/tmp when unset); the scratch folder is removed afterwards.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
program="$build/bench/patch/bench_patch_update"
[ -x "$program" ] || { echo "missing $program: cmake --build $build --target bench_patch_update" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/patch-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$program" "$work" "${2:-1024}" "${3:-0}"
