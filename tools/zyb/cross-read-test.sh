#!/bin/bash
# Containers written by one system's zyb are read by the other's, byte for byte: the Windows build's
# zyb.exe runs under Wine, the Linux build's zyb natively.
#   cross-read-test.sh --reader-linux ZYB --writer-windows ZYB.EXE --wine WINE    (the Linux run)
#   cross-read-test.sh --reader-windows ZYB.EXE --writer-linux ZYB --wine WINE    (the Windows run)
# Each container (files stored plain, and enciphered with the container's own cipher) must verify,
# list the same under both programs, and extract to exactly the folder it was made from.
set -u
while [ $# -gt 0 ]; do
  case "$1" in
    --reader-linux | --writer-linux) linux_zyb="$2" ;;
    --reader-windows | --writer-windows) windows_zyb="$2" ;;
    --wine) wine="$2" ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  case "$1" in --writer-linux) writer=linux ;; --writer-windows) writer=windows ;; esac
  shift 2
done

work=$(mktemp -d)
# A Wine prefix of the caller's (the Windows run's) is used as it is; otherwise a throw-away one is
# made here and its server ended at the end.
own_prefix=0
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX" ]; then
  export WINEPREFIX="$work/wine-prefix"
  own_prefix=1
fi
export WINEDEBUG=-all
cleanup() {
  [ "$own_prefix" = 1 ] && wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Wine's drive Z: is the root of the Linux file system.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
on_linux() { "$linux_zyb" "$@"; }
on_windows() {
  local args=() a
  for a in "$@"; do
    case "$a" in /*) args+=("$(windows_path "$a")") ;; *) args+=("$a") ;; esac
  done
  "$wine" "$windows_zyb" "${args[@]}"
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

src="$work/source"
mkdir -p "$src/Strings/Legato" "$src/Empty folder" "$src/表だよ"
head -c 3000000 /dev/urandom >"$src/Strings/Legato/long.wav" # several regions
head -c 70000 /dev/urandom >"$src/Strings/short sample.wav"
: >"$src/empty.txt"
printf 'Manifest\r\nversion=1.2.3\n' >"$src/manifest.txt"
printf 'x' >"$src/表だよ/新規テキスト.txt"
for i in $(seq 1 40); do printf '%s' "$i" >"$src/Strings/n$i.dat"; done # a B+-tree of several nodes

reader=linux
[ "$writer" = linux ] && reader=windows

for mode in 0 1; do
  out="$work/written-by-$writer-$mode.zyb"
  if ! "on_$writer" create --cipher-mode "$mode" "$out" "$src" >"$work/create.log" 2>&1; then
    fail "$writer zyb could not create a container (mode $mode)"; cat "$work/create.log"; continue
  fi
  "on_$reader" verify "$out" >/dev/null 2>&1 || fail "$reader zyb: the checksum of the $writer container (mode $mode) does not match"

  # Listings agree, line for line (Windows ends its lines with CR LF).
  "on_$writer" ls -R "$out" 2>&1 | tr -d '\r' >"$work/ls-$writer"
  "on_$reader" ls -R "$out" 2>&1 | tr -d '\r' >"$work/ls-$reader"
  cmp -s "$work/ls-$writer" "$work/ls-$reader" || { fail "listings differ (mode $mode)"; diff "$work/ls-$writer" "$work/ls-$reader"; }

  dest="$work/extracted-$mode"
  "on_$reader" extract "$out" "$dest" >/dev/null 2>&1 || fail "$reader zyb could not extract the $writer container (mode $mode)"
  diff -r "$src" "$dest" >/dev/null || { fail "extracted files differ from the source (mode $mode)"; diff -r "$src" "$dest" | head; }
done

[ "$failures" -eq 0 ] && echo "containers written by the $writer zyb read back by the $reader zyb, byte for byte"
exit $((failures > 0))
