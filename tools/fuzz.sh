#!/usr/bin/env bash
# Builds the container fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz/ and runs it for SECONDS seconds (default 600) over the committed seed corpus.
# New inputs the fuzzer finds are kept in build-fuzz/corpus; a crash leaves its input in
# build-fuzz/ (crash-*, leak-*, timeout-*) and makes the script fail.
#   tools/fuzz.sh [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
build="${TAVIK_FUZZ_BUILD_DIR:-$here/build-fuzz}"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here/fs2/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --target fs2_fuzz

mkdir -p "$build/corpus"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$build"
TMPDIR="$scratch" ./fs2_fuzz -max_total_time="$seconds" -max_len=131072 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 "$build/corpus" "$here/fs2/fuzz/corpus"
