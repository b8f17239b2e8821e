#!/bin/sh
# Exercises "tavik-tool torrent" and "tavik-tool torrent-size" against a local web seed, and the
# stop by Ctrl-C of a torrent that no source serves any more.
# Usage: torrent-commands-test.sh PATH-TO-TAVIK-TOOL PATH-TO-TORRENT-WEB-SEED
set -u
tool="$1"
seed="$2"
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

check() # description expected actual
{
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    fi
}

mkdir -p "$work/served"
head -c 3000000 /dev/urandom > "$work/served/bank.rar"
"$seed" "$work/served/bank.rar" "$work/bank.torrent" > "$work/url" &
server=$!
tries=0
while [ ! -s "$work/url" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done

check "torrent-size" "3000000" "$("$tool" torrent-size "$work/bank.torrent")"
out=$("$tool" torrent-size "$work/served/bank.rar" 2>/dev/null)
check "torrent-size of a file that is not a torrent" "0 1" "$out $?"

out=$("$tool" torrent "$work/bank.torrent" "$work/down" 2>/dev/null)
check "torrent exit status" "0" "$?"
check "torrent prints the files it produced" "$work/down/bank.rar" "$out"
cmp -s "$work/served/bank.rar" "$work/down/bank.rar" || check "downloaded bytes" "same" "different"

out=$("$tool" torrent --max-rate=100 "$work/bank.torrent" "$work/limited" 2>/dev/null)
check "torrent with a speed limit" "0 $work/limited/bank.rar" "$? $out"
"$tool" torrent "$work/bank.torrent" "$work/limited" --max-rate -1 > /dev/null 2>&1
check "torrent with a negative speed limit" "2" "$?"

# A proxy that cannot be reached is named with each failed attempt, and after the fifth the
# transfer ends with an error (the timeout stops a run that would wait for ever).
all_proxy="socks5://ann:s3cret@127.0.0.1:1" no_proxy="" timeout 60 "$tool" torrent "$work/bank.torrent" "$work/proxied" \
    > /dev/null 2> "$work/stderr"
check "torrent through a proxy that cannot be reached" "1" "$?"
grep -q "tavik-tool: TORRENT: Cannot reach the socks5 proxy 127.0.0.1:1: Connection refused" "$work/stderr" \
    || check "unreachable proxy error" "present" "$(cat "$work/stderr")"
check "warnings of the failed attempts" "5" "$(grep -c "Cannot reach the socks5 proxy 127.0.0.1:1 for BitTorrent connections" "$work/stderr")"

# A proxy the session cannot use is named without its user information, and the transfer goes direct.
for proxy in "https://ann:s3cret@127.0.0.1:1" "socks5://ann:s3cret@[::1"; do
    rm -rf "$work/direct"
    all_proxy="$proxy" no_proxy="" timeout 60 "$tool" torrent "$work/bank.torrent" "$work/direct" > /dev/null 2> "$work/stderr"
    check "torrent beside the unusable proxy $proxy" "0" "$?"
    grep -q "the proxy \"[a-z0-9]*://<hidden>@" "$work/stderr" || check "unusable proxy $proxy named" "present" "$(cat "$work/stderr")"
    grep -q "s3cret\|ann:" "$work/stderr" && check "the user information of $proxy" "hidden" "$(cat "$work/stderr")"
done

# With the web seed gone only the stop ends the transfer.
kill "$server"
wait "$server" 2>/dev/null
server=""
"$tool" torrent "$work/bank.torrent" "$work/again" > /dev/null 2> "$work/stderr" &
pid=$!
sleep 2
kill -INT "$pid"
wait "$pid"
check "exit status after Ctrl-C" "130" "$?"
grep -q "partial files are kept" "$work/stderr" || check "stop note" "present" "$(cat "$work/stderr")"

[ $failures -eq 0 ] && echo "all torrent command checks passed"
exit $failures
