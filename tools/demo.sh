#!/usr/bin/env bash
# Runs the built application in a demo profile of its own (a separate HOME under build/demo-home, so
# the user's own settings, log and registry store are never touched). With no display it runs under
# Xvfb, saves a screenshot of the window to build/demo-screenshot.png and quits the application.
set -euo pipefail
build="$1"
app="$build/app/varno-tavik"
profile="$build/demo-home"
mkdir -p "$profile/.config/Varno Tavik"

export HOME="$profile" XDG_CONFIG_HOME="$profile/.config" XDG_DATA_HOME="$profile/.local/share"

if [ -n "${DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

num=90
while [ -e "/tmp/.X${num}-lock" ]; do num=$((num + 1)); done
Xvfb ":$num" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=":$num"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$num" ] && break; sleep 0.1; done

"$app" "$@" &
pid=$!
for _ in $(seq 100); do
  grep -q "STARTING APP" "$profile/.config/Varno Tavik/Varno Tavik.log" 2>/dev/null && break
  sleep 0.2
done
sleep "${TAVIK_DEMO_SETTLE:-5}"
import -window root "$build/demo-screenshot.png"
echo "demo: screenshot saved to $build/demo-screenshot.png" >&2
kill -TERM "$pid"
wait "$pid"
