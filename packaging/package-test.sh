#!/usr/bin/env bash
# The Debian package as a user gets it: built with CPack into a scratch folder, checked by lintian and
# the desktop validators, then unpacked (dpkg-deb -x, no system install) and run from there: the tools
# answer --help, zyb builds and reads a container, and the application starts under the test display,
# finds its web view helper next to it and shows the demo store's page, served by the packaged store
# server from its packaged page folder.
#   package-test.sh CPACK_CONFIG APP_ID
set -euo pipefail
config="$1"
app_id="$2"

[ -n "${DISPLAY:-}" ] || { echo "package test: needs an X display: run the tests through ./tavik test" >&2; exit 1; }

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tavik-package.XXXXXX")"
app_pid=
store_pid=
stop() { # PID: SIGTERM, then wait up to 20 s before SIGKILL
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$app_pid"
  stop "$store_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }
check() { # DESCRIPTION COMMAND...: runs the command, failing with its output
  local what="$1"; shift
  "$@" > "$scratch/out.txt" 2>&1 || { cat "$scratch/out.txt" >&2; fail "$what"; }
}

# ---- build and check the package -----------------------------------------------------------------
check "cpack could not build the package" cpack --config "$config" -G DEB -B "$scratch/out"
deb="$(ls "$scratch"/out/varno-tavik_*.deb)"

depends="$(dpkg-deb -f "$deb" Depends)"
for library in libunrar5 libcurl4 libtorrent-rasterbar2.0 libwebkit2gtk-4.1-0 libglib2.0-0; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

lintian --fail-on error --tag-display-limit 0 "$deb" > "$scratch/lintian.txt" 2>&1 ||
  { cat "$scratch/lintian.txt" >&2; fail "lintian reports errors"; }

root="$scratch/root"
check "dpkg-deb -x failed" dpkg-deb -x "$deb" "$root"
usr="$root/usr"
for file in bin/varno-tavik bin/zyb bin/tavik-tool bin/tavik-reg lib/varno-tavik/tavik-webview \
            lib/varno-tavik/tavik-store lib/varno-tavik/page/index.html \
            "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
            "share/icons/hicolor/scalable/apps/$app_id.svg" "share/icons/hicolor/48x48/apps/$app_id.png" \
            share/man/man1/varno-tavik.1.gz share/man/man1/zyb.1.gz share/man/man1/tavik-tool.1.gz \
            share/man/man1/tavik-reg.1.gz share/doc/varno-tavik/copyright; do
  [ -f "$usr/$file" ] || fail "the package has no /usr/$file"
done
grep -qx 'MimeType=x-scheme-handler/varnotavik;' "$usr/share/applications/$app_id.desktop" ||
  fail "the desktop entry does not handle varnotavik:// addresses"

check "desktop-file-validate reports problems" desktop-file-validate "$usr/share/applications/$app_id.desktop"
check "appstreamcli reports problems" appstreamcli validate --no-net "$usr/share/metainfo/$app_id.metainfo.xml"

# ---- the tools -----------------------------------------------------------------------------------
for tool in bin/zyb bin/tavik-tool bin/tavik-reg lib/varno-tavik/tavik-store; do
  "$usr/$tool" --help > "$scratch/help.txt" 2>&1 || fail "$tool --help failed"
  grep -qi "usage" "$scratch/help.txt" || fail "$tool --help prints no usage"
done

mkdir -p "$scratch/bank/Kit 1"
printf 'kick' > "$scratch/bank/Kit 1/kick.wav"
printf 'notes' > "$scratch/bank/readme.txt"
check "zyb create failed" "$usr/bin/zyb" create "$scratch/bank.zyb" "$scratch/bank"
check "zyb verify failed" "$usr/bin/zyb" verify "$scratch/bank.zyb"
[ "$("$usr/bin/zyb" cat "$scratch/bank.zyb" "Kit 1/kick.wav")" = kick ] || fail "zyb cat does not read back the file"

# ---- the application, with a home of its own -----------------------------------------------------
home="$scratch/home"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
unset TAVIK_WEBVIEW_HELPER
mkdir -p "$XDG_CONFIG_HOME/Varno Tavik"

cat > "$scratch/loaded.js" <<'JS'
(async () => {
  while (document.body.dataset.ready !== 'true') await new Promise((r) => setTimeout(r, 100));
  await fetch('api/report', { method: 'POST', body: JSON.stringify({
    step: 'loaded', inApplication: typeof window.clientProducts === 'function',
    cards: document.querySelectorAll('.card').length }) });
})();
JS
"$usr/lib/varno-tavik/tavik-store" --cache "$scratch/store-cache" --port-file "$scratch/store-url" \
  --scenario "$scratch/loaded.js" --report "$scratch/report.jsonl" > "$scratch/store.log" 2>&1 &
store_pid=$!
for _ in $(seq 600); do [ -s "$scratch/store-url" ] && break; sleep 0.2; done
[ -s "$scratch/store-url" ] || { cat "$scratch/store.log" >&2; fail "the packaged store server did not start"; }
printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n  <VALUE name="PageBaseUrl" val="%s"/>\n</PROPERTIES>\n' \
  "$(cat "$scratch/store-url")" > "$XDG_CONFIG_HOME/Varno Tavik/Varno Tavik.settings"

"$usr/bin/varno-tavik" > "$scratch/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 300); do grep -q '"loaded"' "$scratch/report.jsonl" 2>/dev/null && break; sleep 0.2; done
grep -q '"loaded"' "$scratch/report.jsonl" 2>/dev/null ||
  { cat "$XDG_CONFIG_HOME/Varno Tavik/Varno Tavik.log" "$scratch/app.log" >&2 || true; fail "the page did not load in the application within 60 s"; }
grep -q '"inApplication":true' "$scratch/report.jsonl" || fail "the page has no page functions: $(cat "$scratch/report.jsonl")"
grep -q '"cards":[1-9]' "$scratch/report.jsonl" || fail "the page shows no products: $(cat "$scratch/report.jsonl")"

# The page is shown by the helper next to the packaged application, not by one of the build tree.
helpers=""
for entry in /proc/[0-9]*; do
  parent="$(sed 's/.*) //' "$entry/stat" 2>/dev/null | cut -d' ' -f2)" || continue
  [ "$parent" = "$app_pid" ] && helpers+="$(readlink "$entry/exe" 2>/dev/null) "
done
[[ "$helpers" == *"$usr/lib/varno-tavik/tavik-webview"* ]] || fail "the application's helper is not the packaged one: $helpers"

# The window carries the application's class (so the desktop matches it to its entry) and icon.
tree="$(xwininfo -root -tree)"
window="$(awk '/"Varno Tavik"/ { print $1; exit }' <<< "$tree")"
[ -n "$window" ] || fail "no window titled Varno Tavik"
class="$(xprop -id "$window" WM_CLASS)"
[ "$class" = "WM_CLASS(STRING) = \"varno-tavik\", \"$app_id\"" ] || fail "window class: $class"
icon="$(xprop -id "$window" _NET_WM_ICON)"
[[ "$icon" == "_NET_WM_ICON(CARDINAL) = "*"Icon (128 x 128)"* ]] || fail "the window has no icon: ${icon:0:80}"

stop "$app_pid"
app_pid=
echo "package test: $(basename "$deb") passes lintian, the validators and runs unpacked"
