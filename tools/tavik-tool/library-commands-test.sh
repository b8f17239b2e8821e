#!/bin/bash
# Exercises "tavik-tool library" and the offline banks of "tavik-tool scan" in a private home:
# a folder that holds banks is added (adopted, a damaged container named and kept), made default,
# renamed away (offline) and back, and removed.
# Usage: library-commands-test.sh PATH-TO-TAVIK-TOOL PATH-TO-ZYB
tool="$1"
zyb="$2"
. "$(dirname "$0")/private-home.sh"

# A container whose manifest names the version, with the right digest in its header.
bank() # OUT VERSION
{
    local source="$work/source-$RANDOM"
    mkdir -p "$source"
    local xml="<Manifest><Main><ContentVersion>$2</ContentVersion></Main></Manifest>"
    printf "$(printf '\\%03o' ${#xml})\\000\\000\\000%s" "$xml" > "$source/.__manifest__."
    head -c 20000 /dev/urandom > "$source/Samples.bin"
    "$zyb" create "$1" "$source" >/dev/null || echo "FAIL: zyb create $1"
    rm -rf "$source"
}

default="$XDG_DATA_HOME/VarnoSoundBanks"
restored="$work/restored"
mkdir -p "$default" "$restored"
bank "$default/Piano.zyb" 1.0.0
bank "$restored/Strings.zyb" 2.0.0
bank "$restored/Bad.zyb" 2.0.0
# One byte of the body changed (to another value): the digest in the header no longer matches.
byte=$(od -An -tu1 -j4000 -N1 "$restored/Bad.zyb" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$restored/Bad.zyb" bs=1 seek=4000 conv=notrunc 2>/dev/null
cp "$restored/Bad.zyb" "$work/bad-copy"

cat > "$work/products.json" <<JSON
[{"type": "sound", "id": 1, "name": "Strings", "version": "2.0.0", "files": [{"name": "Strings.zyb"}]},
 {"type": "sound", "id": 2, "name": "Bad", "version": "2.0.0", "files": [{"name": "Bad.zyb"}]}]
JSON

check "one folder at first" "default	present	$default" "$("$tool" library | cut -f1-3)"

"$tool" library add "$restored" > "$work/out" 2> "$work/err"
check "add succeeds" 0 $?
check "the intact container is adopted" "adopted $restored/Strings.zyb version 2.0.0" "$(cat "$work/out")"
check "the damaged one is named" 1 "$(grep -c "damaged (kept, not counted as installed): $restored/Bad.zyb" "$work/err")"
check "and kept as it was" "" "$(cmp "$restored/Bad.zyb" "$work/bad-copy")"
check "adding it twice" 1 "$("$tool" library add "$restored" >/dev/null 2>&1; echo $?)"

json=$("$tool" library --json)
check "two folders listed" 2 "$(grep -o '"path": ' <<< "$json" | wc -l)"
check "the added folder's containers" 1 "$(grep -c "\"path\": \"$restored\", \"default\": false, \"present\": true, \"volume\": \"[^\"]*\", \"free\": [0-9]*, \"containers\": 2, \"damaged\": 1" <<< "$json")"

check "scan finds the adopted bank" \
    "[{\"id\": 1, \"path\": \"$restored/Strings.zyb\", \"installed\": true, \"version\": \"2.0.0\"}, {\"id\": 2, \"path\": \"\", \"installed\": false, \"version\": \"0.0.0\"}]" \
    "$("$tool" scan "$work/products.json" 2>/dev/null)"

mv "$restored" "$work/away"
check "an offline folder is listed as such" 1 "$("$tool" library --json | grep -c "\"path\": \"$restored\", \"default\": false, \"present\": false, \"offline\": true")"
check "scan reports its bank offline" \
    "[{\"id\": 1, \"path\": \"$restored/Strings.zyb\", \"installed\": true, \"version\": \"2.0.0\", \"offline\": true, \"folder\": \"$restored\"}, {\"id\": 2, \"path\": \"\", \"installed\": false, \"version\": \"0.0.0\"}]" \
    "$("$tool" scan "$work/products.json" 2>/dev/null)"
check "the offline folder is not created" no "$([ -e "$restored" ] && echo yes || echo no)"
mv "$work/away" "$restored"
check "back again" 1 "$("$tool" scan "$work/products.json" 2>/dev/null | grep -c "\"id\": 1, \"path\": \"$restored/Strings.zyb\", \"installed\": true, \"version\": \"2.0.0\"}")"

check "make it the default" 0 "$("$tool" library default "$restored" >/dev/null 2>&1; echo $?)"
check "it is listed first" "default	present	$restored" "$("$tool" library | head -1 | cut -f1-3)"
check "default of an unlisted folder" 1 "$("$tool" library default "$work/elsewhere" >/dev/null 2>&1; echo $?)"
check "remove it" 0 "$("$tool" library remove "$restored" >/dev/null 2>&1; echo $?)"
check "its files stay" yes "$([ -f "$restored/Strings.zyb" ] && echo yes || echo no)"
check "the only folder stays" 1 "$("$tool" library remove "$default" >/dev/null 2>&1; echo $?)"
check "a wrong action" 2 "$("$tool" library rename "$default" >/dev/null 2>&1; echo $?)"

[ $failures -eq 0 ] && echo "tavik-tool library: all checks passed"
exit $failures
