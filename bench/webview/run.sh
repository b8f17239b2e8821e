#!/bin/sh
# Benchmark: the application's time from start to the store page's load event, and the memory of
# its process tree at rest, beside WebKitGTK's own MiniBrowser on the same local page. Run once by
# hand after building:
#   cmake --build build --target varno-tavik bench_webview
#   bench/webview/run.sh [BUILD-DIR] [RUNS]
# Uses the current X display, else a private Xvfb (1600x1000, as the tests).
set -eu
build="${1:-build}"
runs="${2:-3}"
program="$build/bench/webview/bench_webview"
app="$build/app/varno-tavik"
mini=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
[ -x "$program" ] && [ -x "$app" ] || { echo "build first: cmake --build $build --target varno-tavik bench_webview"; exit 1; }
[ -x "$mini" ] || { echo "MiniBrowser not found at $mini (package libwebkit2gtk-4.1-0)"; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
    num=90
    while [ -e "/tmp/.X$num-lock" ]; do num=$((num + 1)); done
    Xvfb ":$num" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    sleep 1
    export DISPLAY=":$num"
fi
"$program" "$app" "$mini" "$runs" 2>/dev/null
