#!/bin/bash
# Exercises "tavik-tool move" in a private home: a bank moved by name to a new folder (which joins
# the library) and back as a whole folder; moves refused for an application, a name the
# destination already holds, and a bank whose product lock another process holds.
# Usage: move-commands-test.sh PATH-TO-TAVIK-TOOL PATH-TO-ZYB
tool="$1"
zyb="$2"
. "$(dirname "$0")/private-home.sh"

bank() # OUT VERSION
{
    local source="$work/source-$RANDOM"
    mkdir -p "$source"
    local xml="<Manifest><Main><ContentVersion>$2</ContentVersion></Main></Manifest>"
    printf "$(printf '\\%03o' ${#xml})\\000\\000\\000%s" "$xml" > "$source/.__manifest__."
    head -c 200000 /dev/urandom > "$source/Samples.bin"
    "$zyb" create "$1" "$source" >/dev/null || echo "FAIL: zyb create $1"
    rm -rf "$source"
}

default="$XDG_DATA_HOME/VarnoSoundBanks"
disk="$work/disk"
mkdir -p "$default"
bank "$default/Piano.zyb" 1.0.0
cp "$default/Piano.zyb" "$work/piano-copy"
cat > "$work/piano.json" <<JSON
{"type": "sound", "id": 1, "name": "Piano", "version": "1.0.0", "files": [{"name": "Piano.zyb"}]}
JSON
cat > "$work/app.json" <<JSON
{"type": "soft", "id": 5, "name": "Player", "version": "1.0.0", "files": []}
JSON

out=$("$tool" move Piano "$disk" 2> "$work/err")
check "a bank moves by name" 0 $?
check "what it says" "moved 1 container(s) to $disk" "$out"
check "the bank is there, the same bytes" "" "$(cmp "$disk/Piano.zyb" "$work/piano-copy" 2>&1)"
check "and gone from where it was" no "$([ -e "$default/Piano.zyb" ] && echo yes || echo no)"
check "the destination joined the library" 1 "$("$tool" library | grep -c "present	$disk")"
check "scan finds it there" 1 "$(echo "[$(cat "$work/piano.json")]" > "$work/list.json"; "$tool" scan "$work/list.json" 2>/dev/null | grep -c "\"path\": \"$disk/Piano.zyb\", \"installed\": true")"

check "an application is not moved" 1 "$("$tool" move "$work/app.json" "$default" 2>&1 >/dev/null | grep -c "an application is not moved")"
mkdir -p "$work/taken"
echo other > "$work/taken/Piano.zyb"
check "a name the destination holds" 1 "$("$tool" move Piano "$work/taken" >/dev/null 2>&1; echo $?)"
check "the bank stays" yes "$([ -f "$disk/Piano.zyb" ] && echo yes || echo no)"

locks="$XDG_CACHE_HOME/Varno Tavik/VarnoTavikLocks"
mkdir -p "$locks"
# The lock a job of product 1 holds, held by this shell until it closes the file.
exec 9> "$locks/1.lock"
flock 9
check "a bank with a job running is not moved" 1 "$("$tool" move "$work/piano.json" "$default" 2>&1 >/dev/null | grep -c "already in progress")"
exec 9>&-

check "the whole folder moves back" 0 "$("$tool" move "$disk" "$default" >/dev/null 2>&1; echo $?)"
check "the bank is back" "" "$(cmp "$default/Piano.zyb" "$work/piano-copy" 2>&1)"
check "no journal is left" 0 "$(ls "$XDG_CONFIG_HOME/Varno Tavik/LibraryIndex/" | grep -c '^Move-')"

[ $failures -eq 0 ] && echo "tavik-tool move: all checks passed"
exit $failures
