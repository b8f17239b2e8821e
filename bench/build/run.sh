#!/usr/bin/env bash
# What a newcomer waits for on a fresh machine whose packages are already installed: a fresh clone
# of this checkout's HEAD with an empty compiler cache, then
#   demo  `./tavik demo` until the application's window is on the (private) display
#   test  `./tavik test` to its end (every target built, every test run)
# Usage: bench/build/run.sh [RUNS] [WHAT]
#   defaults: 2, "demo test"; each figure is the median of RUNS runs, each in a clone of its own.
# Prints each run's seconds and the medians last. Needs Xvfb and xwininfo (the set-up installs both).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-2}"
what=" ${2:-demo test} "
work="$(mktemp -d "${TMPDIR:-/tmp}/build-bench-XXXXXX")"
xvfb=""
demo=""
cleanup() {
  [ -n "$demo" ] && pkill -f "$work/.*/varno-tavik" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.1f", a - b }'; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A clone of HEAD and a compiler cache of its own, both empty of any earlier build.
fresh() {
  local dir="$work/$1"
  rm -rf "$dir"
  git clone -q "$root" "$dir/src"
  mkdir -p "$dir/ccache"
  echo "$dir"
}

# Seconds from `./tavik demo` to the application's window on a private display.
demo_run() {
  local dir num start
  dir="$(fresh "demo-$1")"
  num=70
  while [ -e "/tmp/.X${num}-lock" ]; do num=$((num + 1)); done
  Xvfb ":$num" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  start="$(now)"
  (cd "$dir/src" && DISPLAY=":$num" CCACHE_DIR="$dir/ccache" ./tavik demo >"$dir/demo.log" 2>&1) &
  demo=$!
  until DISPLAY=":$num" xwininfo -root -tree 2>/dev/null | grep -q '"Varno Tavik"'; do
    kill -0 "$demo" 2>/dev/null || { echo "demo ended before its window appeared: $dir/demo.log" >&2; exit 1; }
    sleep 0.5
  done
  since "$start"
  # The demo script stops its store once the application has gone.
  pkill -f "$dir/src/build/app/varno-tavik" 2>/dev/null || true
  wait "$demo" 2>/dev/null || true
  demo=""
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=""
}

# Seconds of `./tavik test` from a fresh clone.
test_run() {
  local dir start
  dir="$(fresh "test-$1")"
  start="$(now)"
  (cd "$dir/src" && CCACHE_DIR="$dir/ccache" ./tavik test >"$dir/test.log" 2>&1) ||
    { echo "./tavik test failed: $dir/test.log" >&2; exit 1; }
  since "$start"
  # The test phase's own seconds, as CTest counts them, for the breakdown.
  sed -n 's/^Total Test time (real) = *\([0-9.]*\) sec$/\1/p' "$dir/test.log" > "$work/test-phase"
}

demo_times=""
test_times=""
for i in $(seq "$runs"); do
  if [[ "$what" == *" demo "* ]]; then
    t="$(demo_run "$i")"; demo_times="$demo_times $t"; echo "run $i: ./tavik demo to the first window: $t s"
  fi
  if [[ "$what" == *" test "* ]]; then
    t="$(test_run "$i")"; test_times="$test_times $t"
    echo "run $i: ./tavik test: $t s (of which the tests $(cat "$work/test-phase") s, the rest set-up and build)"
  fi
done
[ -n "$demo_times" ] && echo "median ./tavik demo to the first window: $(echo "$demo_times" | median) s (goal 300)"
[ -n "$test_times" ] && echo "median ./tavik test: $(echo "$test_times" | median) s (goal 600)"
