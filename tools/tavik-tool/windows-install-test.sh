#!/usr/bin/env bash
# tavik-tool.exe under Wine against local servers of the Linux build: a sound bank installed over
# HTTP and over BitTorrent, checked, stopped by Ctrl-C and resumed; its containers byte for byte
# those the Linux tool installs from the same archive; the settings and the registry where the
# Windows client keeps and reads them. A Wine prefix of its own, ended and removed at exit.
# Usage: windows-install-test.sh TAVIK_TOOL_EXE LINUX_TAVIK_TOOL FILE_SERVER TORRENT_WEB_SEED WINE
set -uo pipefail
tool_exe="$1" linux_tool="$2" file_server="$3" web_seed="$4" wine="$5"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavik-windows-install-XXXXXX")"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
  wineserver -k 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() { # description expected actual
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected [$2], got [$3]" >&2
    failures=$((failures + 1))
  fi
}
same_files() { # description file file
  cmp -s "$2" "$3" || { echo "FAIL: $1: $2 and $3 differ" >&2; failures=$((failures + 1)); }
}
winpath() { "$wine" winepath -w "$1" 2>/dev/null; }
tool() { "$wine" "$tool_exe" "$@"; }

mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
"$wine" wineboot --init >/dev/null 2>&1
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"

# A bank of two containers (magic, version 3, MD5 of the body, body) in one archive; a large one for
# the stop and resume.
container() { # file body-bytes
  head -c "$2" /dev/urandom > "$work/body"
  local digest
  digest="$(md5sum < "$work/body" | cut -c1-32)"
  { printf 'ZYB2\003\000\000\000'; printf "$(echo "$digest" | sed 's/../\\x&/g')"; cat "$work/body"; } > "$1"
}
mkdir -p "$work/source" "$work/served"
container "$work/source/glass-a.zyb" 300000
container "$work/source/glass-b.zyb" 200000
container "$work/source/large.zyb" 40000000
rar a -idq -ep -m0 "$work/served/bank.rar" "$work/source/glass-a.zyb" "$work/source/glass-b.zyb" \
  || { echo "rar is needed (./tavik setup)" >&2; exit 1; }
rar a -idq -ep -m0 "$work/served/large.rar" "$work/source/large.zyb"

start_server() { # output-file program arguments...: started in this shell, which ends it at exit
  local out="$1"; shift
  "$@" > "$out" &
  servers+=($!)
  for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.1; done
}
start_server "$work/url" "$file_server" "$work/served"
base="$(head -n 1 "$work/url")"
start_server "$work/seed-url" "$web_seed" "$work/served/bank.rar" "$work/served/bank.torrent"

product() { # file id archive-link torrent-link names...
  local file="$1" id="$2" link="$3" torrent="$4"; shift 4
  local entries="" name size
  for name in "$@"; do
    size="$(stat -c %s "$work/source/$name")"
    if [ -z "$entries" ]; then
      entries="{\"name\": \"$name\", \"size\": $size, \"link\": \"$link\", \"torrent\": \"$torrent\"}"
    else
      entries="$entries, {\"name\": \"$name\", \"size\": $size}"
    fi
  done
  echo "{\"type\": \"sound\", \"id\": $id, \"name\": \"Glass $id\", \"version\": \"1.0.0\", \"files\": [$entries]}" > "$file"
}

# Over HTTP (no torrent), beside the Linux tool's install of the same product.
product "$work/http.json" 4711 "${base}bank.rar" "" glass-a.zyb glass-b.zyb
tool install "$(winpath "$work/http.json")" --install-folder "$(winpath "$work/windows-http")" > "$work/out" 2> "$work/err"
check "install over HTTP" 0 "$?"
HOME="$work/linux-home" XDG_CONFIG_HOME="$work/linux-home/config" XDG_DATA_HOME="$work/linux-home/data" \
  XDG_CACHE_HOME="$work/linux-home/cache" "$linux_tool" install "$work/http.json" --install-folder "$work/linux-http" \
  > /dev/null 2>&1
check "the Linux tool's install" 0 "$?"
for name in glass-a.zyb glass-b.zyb; do
  same_files "installed over HTTP" "$work/source/$name" "$work/windows-http/$name"
  same_files "installed by both tools" "$work/linux-http/$name" "$work/windows-http/$name"
done
grep -q '"installSuccess"' "$work/out" || { echo "FAIL: no installSuccess: $(cat "$work/out" "$work/err")" >&2; failures=$((failures + 1)); }

tool verify "$(winpath "$work/http.json")" --install-folder "$(winpath "$work/windows-http")" > /dev/null 2>&1
check "verify of the intact bank" 0 "$?"
printf 'x' | dd of="$work/windows-http/glass-b.zyb" bs=1 seek=1000 conv=notrunc 2>/dev/null
tool verify "$(winpath "$work/http.json")" --install-folder "$(winpath "$work/windows-http")" > /dev/null 2>&1
check "verify of a damaged bank" 1 "$?"

# Over BitTorrent: the archive link leads nowhere, the torrent's only source is its web seed.
product "$work/torrent.json" 4712 "${base}nowhere.rar" "${base}bank.torrent" glass-a.zyb glass-b.zyb
tool install "$(winpath "$work/torrent.json")" --install-folder "$(winpath "$work/windows-torrent")" > "$work/out" 2> "$work/err"
check "install over BitTorrent" 0 "$?"
for name in glass-a.zyb glass-b.zyb; do
  same_files "installed over BitTorrent" "$work/source/$name" "$work/windows-torrent/$name"
done

# Ctrl-C pauses the install and keeps the partial archive; the same command resumes it.
product "$work/large.json" 4713 "${base}large.rar" "" large.zyb
partial="$user_dir/Temp/VarnoTavikTempFolder/4713-large.rar"
# Started directly, not through the function: the signal must reach the program.
"$wine" "$tool_exe" install "$(winpath "$work/large.json")" --install-folder "$(winpath "$work/windows-large")" \
  --max-rate 2 > "$work/out" 2> "$work/err" &
install=$!
for _ in $(seq 600); do [ -s "$partial" ] && break; sleep 0.05; done
sleep 1
kill -INT "$install"
wait "$install"
status=$?
check "stopped install" 130 "$status"
kept="$(stat -c %s "$partial" 2>/dev/null || echo 0)"
[ "$kept" -gt 0 ] && [ "$kept" -lt "$(stat -c %s "$work/served/large.rar")" ] \
  || { echo "FAIL: the stopped install kept $kept bytes" >&2; failures=$((failures + 1)); }
tool install "$(winpath "$work/large.json")" --install-folder "$(winpath "$work/windows-large")" > "$work/out" 2> "$work/err"
check "resumed install" 0 "$?"
same_files "installed after the resume" "$work/source/large.zyb" "$work/windows-large/large.zyb"
check "the partial archive is gone" "" "$(ls "$partial" 2>/dev/null)"

# The settings live in the roaming application data; the installed applications come from the
# Uninstall keys of the registry.
mkdir -p "$work/library"
tool library add "$(winpath "$work/library")" > /dev/null 2>&1
check "a library folder added" 0 "$?"
settings="$(find "$user_dir/AppData/Roaming/Varno Tavik" -name '*.settings' 2>/dev/null | head -n 1)"
grep -qF "$(winpath "$work/library")" "$settings" 2>/dev/null \
  || { echo "FAIL: the added folder is not in the roaming settings file [$settings]" >&2; failures=$((failures + 1)); }
uninstall='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kelvra_is1'
"$wine" reg add "$uninstall" /v Publisher /d Varno /f > /dev/null 2>&1
"$wine" reg add "$uninstall" /v DisplayVersion /d 2.1.0 /f > /dev/null 2>&1
echo '[{"type": "soft", "id": 7, "name": "Kelvra", "version": "2.2.0", "files": []}]' > "$work/apps.json"
check "an application in the Uninstall registry" '[{"id": 7, "installed": true, "path": "", "version": "2.1.0"}]' \
  "$(tool scan "$(winpath "$work/apps.json")" 2> /dev/null | tr -d '\r')"

[ "$failures" -eq 0 ] && echo "tavik-tool.exe under Wine: all checks passed"
exit "$failures"
