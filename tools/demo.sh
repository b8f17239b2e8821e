#!/usr/bin/env bash
# Runs the built application against the local demo store, in a demo profile of its own (a separate
# HOME under build/demo-home, so the user's own settings, log and registry store are never touched).
# The store server starts first and stops when the application quits. With no display everything
# runs under Xvfb: the demo installs two sound banks, saves screenshots of the application's window
# (the catalogue, then the installs in progress) to build/, and quits.
set -euo pipefail
build="$1"; shift
app="$build/app/varno-tavik"
store="$build/store/tavik-store"
profile="$build/demo-home"
settings="$profile/.config/Varno Tavik/Varno Tavik.settings"
mkdir -p "$(dirname "$settings")"

export HOME="$profile" XDG_CONFIG_HOME="$profile/.config" XDG_DATA_HOME="$profile/.local/share" XDG_CACHE_HOME="$profile/.cache"
export PATH="$build/tools/tavik-reg:$PATH"

cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "${store_pid:-}" ] && kill "$store_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

headless=0
[ -z "${DISPLAY:-}" ] && headless=1

rm -f "$profile/store-url"
store_args=(--cache "$profile/store-cache" --port-file "$profile/store-url" --rate "${TAVIK_DEMO_RATE:-6}")
# TAVIK_DEMO_RELEASE=previous serves the catalogue from before the latest releases (String Ensemble at
# 1.0.0); a later demo without it offers that bank's update by patch.
[ "${TAVIK_DEMO_RELEASE:-}" = previous ] && store_args+=(--previous-release)
[ $headless -eq 1 ] && store_args+=(--scenario "$(dirname "$0")/../store/scenarios/demo-install.js")
"$store" "${store_args[@]}" &
store_pid=$!
for _ in $(seq 600); do [ -s "$profile/store-url" ] && break; sleep 0.2; done
[ -s "$profile/store-url" ] || { echo "demo: the store did not start" >&2; exit 1; }
url="$(cat "$profile/store-url")"
echo "demo: store at $url/" >&2

# Point the demo profile at the store ("PageBaseUrl" in the settings file).
if [ ! -f "$settings" ]; then
  printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n</PROPERTIES>\n' > "$settings"
fi
sed -i '/<VALUE name="PageBaseUrl"/d' "$settings"
sed -i "s|</PROPERTIES>|  <VALUE name=\"PageBaseUrl\" val=\"$url\"/>\n</PROPERTIES>|" "$settings"

if [ $headless -eq 0 ]; then
  "$app" "$@" &
  app_pid=$!
  wait "$app_pid" || true
  app_pid=
  exit 0
fi

num=90
while [ -e "/tmp/.X${num}-lock" ]; do num=$((num + 1)); done
Xvfb ":$num" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$num"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$num" ] && break; sleep 0.1; done

log="$profile/.config/Varno Tavik/Varno Tavik.log"

# Saves a picture of the application's window alone (not the whole display) to FILE.
shoot() {
  local tree window
  tree="$(xwininfo -root -tree)"
  window="$(awk '/"Varno Tavik"/ { print $1; exit }' <<< "$tree")"
  [ -n "$window" ] || { echo "demo: no window titled Varno Tavik" >&2; return 1; }
  import -window "$window" "$1"
}

"$app" "$@" &
app_pid=$!
for _ in $(seq 100); do grep -q "STARTING APP" "$log" 2>/dev/null && break; sleep 0.2; done
sleep "${TAVIK_DEMO_SETTLE:-5}"
shoot "$build/demo-catalogue.png"
echo "demo: catalogue screenshot saved to $build/demo-catalogue.png" >&2
sleep "${TAVIK_DEMO_INSTALL_SETTLE:-5}"
shoot "$build/demo-install.png"
echo "demo: install screenshot saved to $build/demo-install.png" >&2
# Quitting while the installs run asks the user first; nobody answers here, so the demo ends the
# application after a grace period (the partial downloads stay in the demo profile).
kill -TERM "$app_pid"
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
kill -KILL "$app_pid" 2>/dev/null || true
wait "$app_pid" || true
app_pid=
