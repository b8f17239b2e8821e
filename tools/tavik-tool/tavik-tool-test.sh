#!/usr/bin/env bash
# The command-line contract of tavik-tool: outputs, exit statuses and Ctrl-C.
# Usage: tavik-tool-test.sh TAVIK_TOOL FILE_SERVER
set -uo pipefail
tool="$1"
server_program="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavik-tool-test-XXXXXX")"
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
failures=0

expect_status() { # expected, description, command...
  local expected="$1" description="$2"; shift 2
  "$@" > "$work/out" 2> "$work/err"
  local status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL: $description: exit status $status, expected $expected" >&2
    cat "$work/err" >&2
    failures=$((failures + 1))
  fi
}

expect_output() { # expected, description
  if [ "$(cat "$work/out")" != "$1" ]; then
    echo "FAIL: $2: printed '$(cat "$work/out")', expected '$1'" >&2
    failures=$((failures + 1))
  fi
}

# Command line.
expect_status 2 "no command" "$tool"
expect_status 0 "help" "$tool" help
expect_status 2 "unknown command" "$tool" frobnicate
expect_status 2 "missing argument" "$tool" download http://127.0.0.1/
expect_status 2 "unknown switch" "$tool" extract a b --force

# RAR archives.
mkdir -p "$work/source/sub" "$work/out-folder"
printf 'hello' > "$work/source/a.txt"
head -c 100000 /dev/urandom > "$work/source/sub/b.bin"
rar a -idq -ep1 -r "$work/bank.rar" "$work/source/" || { echo "rar is needed (./tavik setup)" >&2; exit 1; }
expect_status 0 "rar-size" "$tool" rar-size "$work/bank.rar"
expect_output 100005 "rar-size"
expect_status 0 "extract" "$tool" extract "$work/bank.rar" "$work/out-folder"
cmp -s "$work/source/sub/b.bin" "$work/out-folder/sub/b.bin" || { echo "FAIL: extracted file differs" >&2; failures=$((failures + 1)); }
expect_status 1 "extract of a missing archive" "$tool" extract "$work/missing.rar" "$work/out-folder"
grep -q "^tavik-tool: RAR: Cannot open file: " "$work/err" || { echo "FAIL: open error text" >&2; failures=$((failures + 1)); }

# Containers: magic, version 3, MD5 of the body, body.
head -c 50000 /dev/urandom > "$work/body"
digest="$(md5sum < "$work/body" | cut -c1-32)"
{ printf 'ZYB2\003\000\000\000'; printf "$(echo "$digest" | sed 's/../\\x&/g')"; cat "$work/body"; } > "$work/good.zyb"
{ printf 'ZYB2\003\000\000\000'; printf "$(echo "$digest" | sed 's/../\\x&/g')"; head -c 49999 "$work/body"; printf 'x'; } > "$work/bad.zyb"
expect_status 0 "check of a good container" "$tool" check "$work/good.zyb"
expect_output "$work/good.zyb: OK" "check of a good container"
expect_status 1 "check with a damaged container" "$tool" check "$work/good.zyb" "$work/bad.zyb"
expect_output "$work/good.zyb: OK
$work/bad.zyb: FAILED" "check with a damaged container"

# Downloads from a local server; Ctrl-C keeps the partial file and the next run resumes it.
mkdir -p "$work/served"
head -c 100000000 /dev/urandom > "$work/served/big.bin"
"$server_program" "$work/served" > "$work/url" &
server=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
base="$(head -n 1 "$work/url")"
expect_status 0 "length" "$tool" length "${base}big.bin"
expect_output 100000000 "length"
expect_status 0 "reachable" "$tool" reachable "${base}big.bin"
expect_output reachable "reachable"

"$tool" download "${base}big.bin" "$work/got.bin" 2> /dev/null &
download=$!
for _ in $(seq 200); do [ -s "$work/got.bin" ] && break; sleep 0.01; done
kill -INT "$download"
wait "$download"
status=$?
if [ "$status" -ne 130 ] && [ "$status" -ne 0 ]; then
  echo "FAIL: stopped download: exit status $status, expected 130" >&2
  failures=$((failures + 1))
fi
expect_status 0 "resumed download" "$tool" download "${base}big.bin" "$work/got.bin"
cmp -s "$work/served/big.bin" "$work/got.bin" || { echo "FAIL: downloaded file differs" >&2; failures=$((failures + 1)); }

# A speed limit anywhere on the command line: 4 MiB at 2 MiB/s take about two seconds.
head -c 4194304 "$work/served/big.bin" > "$work/served/four.bin"
start=$(date +%s%N)
expect_status 0 "limited download" "$tool" download --max-rate 2 "${base}four.bin" "$work/four.bin"
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
if [ "$elapsed_ms" -lt 1500 ] || [ "$elapsed_ms" -gt 20000 ]; then
  echo "FAIL: limited download took ${elapsed_ms} ms, expected about 2000" >&2
  failures=$((failures + 1))
fi
cmp -s "$work/served/four.bin" "$work/four.bin" || { echo "FAIL: limited download differs" >&2; failures=$((failures + 1)); }
expect_status 2 "speed limit that is not a number" "$tool" download "${base}four.bin" "$work/x.bin" --max-rate fast
expect_status 2 "speed limit without its value" "$tool" download "${base}four.bin" "$work/x.bin" --max-rate
expect_status 2 "speed limit where it is not taken" "$tool" length "${base}four.bin" --max-rate 1
# A limit below a byte a second would round to no limit at all.
for rate in 0.00000001 0.0000001; do
  expect_status 2 "speed limit of $rate MiB/s" "$tool" download "${base}four.bin" "$work/x.bin" --max-rate "$rate"
  grep -q "the smallest limit is 0.000001" "$work/err" || { echo "FAIL: speed limit of $rate: $(cat "$work/err")" >&2; failures=$((failures + 1)); }
done
[ -e "$work/x.bin" ] && { echo "FAIL: a refused command line downloaded" >&2; failures=$((failures + 1)); }
expect_status 0 "length with a timeout" "$tool" length "${base}four.bin" --timeout 5
for timeout in 0 1.5 -1 86401 soon; do
  expect_status 2 "timeout of $timeout" "$tool" length "${base}four.bin" --timeout "$timeout"
done
expect_status 0 "length with a retry window" "$tool" length "${base}four.bin" --retry-window 1
for window in 0 2.5 soon; do
  expect_status 2 "retry window of $window" "$tool" length "${base}four.bin" --retry-window "$window"
done
expect_status 2 "retry window where it is not taken" "$tool" reachable "${base}four.bin" --retry-window 5
# A server that is gone: the request is tried again for the retry window, then fails.
start=$(date +%s)
expect_status 1 "length from a server that is gone" "$tool" length "http://127.0.0.1:1/gone" --retry-window 3
[ $(( $(date +%s) - start )) -ge 3 ] || { echo "FAIL: gave up before the retry window" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "tavik-tool: all checks passed"
exit "$failures"
