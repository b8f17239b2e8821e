#!/usr/bin/env bash
# Builds a fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs it for SECONDS seconds (default 600) over its committed seed corpus.
#   fs2_fuzz        containers and patches        seeds in fs2/fuzz/corpus (the default target)
#   patch_fuzz      patch files, as an update by patches applies them   seeds in fs2/fuzz/patch-corpus
#   products_fuzz   the page's product objects    seeds in products/fuzz/corpus
#   platform_fuzz   registry store files          seeds in platform/fuzz/corpus
#   http_fuzz       a server's HTTP answers       seeds in transfer/fuzz/corpus
# New inputs the fuzzer finds are kept in build-fuzz/corpus-TARGET; a crash leaves its input in
# build-fuzz/TARGET-artifacts/ (crash-*, leak-*, timeout-*) and makes the script fail. The longest
# inputs reach deep nesting (200,000 brackets or elements) and long lists. Further arguments go to
# libFuzzer as they are (-fork=1 -ignore_crashes=1, for example, for a long run).
#   tools/fuzz.sh [SECONDS] [TARGET] [libFuzzer options...]
#   tools/fuzz.sh build      builds every target and runs none (the tests' fuzz.build)
# With TAVIK_FUZZ_BUILT=1 the script runs the target as it was built, without building (the tests'
# short runs, which go side by side once fuzz.build has built them all: two builds of one tree at a
# time would spoil it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
target="${2:-fs2_fuzz}"
build="${TAVIK_FUZZ_BUILD_DIR:-$here/build-fuzz}"
[ "$seconds" = build ] && target=all

case "$target" in
  all) ;;
  fs2_fuzz) seeds="$here/fs2/fuzz/corpus"; max_len=262144 ;;
  patch_fuzz) seeds="$here/fs2/fuzz/patch-corpus"; max_len=262144 ;;
  products_fuzz) seeds="$here/products/fuzz/corpus"; max_len=262144 ;;
  platform_fuzz) seeds="$here/platform/fuzz/corpus"; max_len=262144 ;;
  http_fuzz) seeds="$here/transfer/fuzz/corpus"; max_len=65536 ;;
  *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ "${TAVIK_FUZZ_BUILT:-0}" != 1 ]; then
  # A tree configured from another source folder (an older layout) is configured afresh.
  if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$here/fuzz" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
  cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
  cmake --build "$build" --target "$target"
fi
[ "$target" = all ] && exit 0

binary="$(find "$build" -name "$target" -type f -perm -u+x 2>/dev/null | head -n 1 || true)"
[ -n "$binary" ] || { echo "no $target in $build: build it first (tools/fuzz.sh build)" >&2; exit 2; }
mkdir -p "$build/corpus-$target" "$build/$target-artifacts"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$build"
TMPDIR="$scratch" "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/$target-artifacts/" "${@:3}" "$build/corpus-$target" "$seeds"
