#!/bin/sh
# Exercises tavik-reg as installers and support staff use it, in a private configuration folder.
# Usage: tavik-reg-test.sh PATH-TO-TAVIK-REG
set -u
reg="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
failures=0

check() # description expected actual
{
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    fi
}

status() { "$@" >/dev/null 2>&1; echo $?; }

uninstall='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'

check "set text" 0 "$(status "$reg" set "$uninstall\\Kelvra_is1\\Publisher" Varno)"
check "get text" "Varno" "$("$reg" get "$uninstall\\kelvra_IS1\\publisher")"
check "text beginning with a dash" 0 "$(status "$reg" set "$uninstall\\Kelvra_is1\\Note" -- "--odd")"
check "get it back" "--odd" "$("$reg" get "$uninstall\\Kelvra_is1\\Note")"
check "views are separate" 1 "$(status "$reg" --view 32 get "$uninstall\\Kelvra_is1\\Publisher")"
"$reg" set --view 32 "$uninstall\\Kelvra_is1\\DisplayVersion" 1.2.3
check "32-bit view through WOW6432Node" "1.2.3" \
    "$("$reg" get 'HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Kelvra_is1\DisplayVersion')"

check "set bytes" 0 "$(status "$reg" set 'HKCU\SOFTWARE\T\Blob' --binary '00 ff:10')"
check "get bytes" "00ff10" "$("$reg" get 'HKCU\SOFTWARE\T\Blob')"
printf 'raw\000data' > "$work/in.bin"
"$reg" set 'HKCU\SOFTWARE\T\File' --binary-file "$work/in.bin"
"$reg" get 'HKCU\SOFTWARE\T\File' --output "$work/out.bin"
check "bytes from a file round-trip" 0 "$(status cmp "$work/in.bin" "$work/out.bin")"
"$reg" set 'HKCU\SOFTWARE\T\' "default"
check "default value" "default" "$("$reg" get 'HKCU\SOFTWARE\T\')"
check "text as UTF-16 hexadecimal" "41000000" "$("$reg" set 'HKCU\SOFTWARE\T\A' A && "$reg" get --hex 'HKCU\SOFTWARE\T\A')"

"$reg" set 'HKCU\SOFTWARE\T\b\x' 1
"$reg" set 'HKCU\SOFTWARE\T\A\x' 1
"$reg" set 'HKCU\SOFTWARE\T\_\x' 1
check "list in case-insensitive order" "A b _" "$("$reg" list 'HKCU\SOFTWARE\T' | tr '\n' ' ' | sed 's/ $//')"
check "list with values" "A	text	A" "$("$reg" list --values 'HKCU\SOFTWARE\T' | grep '^A	')"

check "delete a key" 0 "$(status "$reg" delete 'HKCU\SOFTWARE\T\A')"
check "its subtree is gone" 1 "$(status "$reg" get 'HKCU\SOFTWARE\T\A\x')"
check "delete a missing key" 1 "$(status "$reg" delete 'HKCU\SOFTWARE\T\A')"
check "delete a value" 0 "$(status "$reg" delete --value 'HKCU\SOFTWARE\T\Blob')"
check "list a missing key" 1 "$(status "$reg" list 'HKCU\SOFTWARE\Missing')"

for bad in "nothing" "get" "get HKXX\\A\\B" "set HKCU\\A\\B" "set HKCU\\A\\B --binary 0" \
           "set HKCU\\A\\B --binary zz" "--view 16 get HKCU\\A\\B" "delete HKCU" "frobnicate x" "--bogus"; do
    # shellcheck disable=SC2086
    check "usage error: $bad" 2 "$(status "$reg" $bad)"
done
check "help" 0 "$(status "$reg" --help)"
check "error text" "tavik-reg: no value HKCU\\SOFTWARE\\Nope\\X" "$("$reg" get 'HKCU\SOFTWARE\Nope\X' 2>&1)"

# Two processes writing different keys at once lose nothing.
writer() { i=0; while [ $i -lt 40 ]; do "$reg" set "HKCU\\SOFTWARE\\Race\\$1$i\\V" "$1$i" || echo "write failed"; i=$((i + 1)); done; }
writer a & first=$!
writer b & second=$!
wait $first; wait $second
check "concurrent writers" 80 "$("$reg" list 'HKCU\SOFTWARE\Race' | wc -l | tr -d ' ')"
check "a value of each writer" "a39 b39" "$("$reg" get 'HKCU\SOFTWARE\Race\a39\V') $("$reg" get 'HKCU\SOFTWARE\Race\b39\V')"

# A damaged store file is kept aside and reads as empty.
echo "<broken" > "$XDG_CONFIG_HOME/VarnoRegistry/HKEY_USERS-64.xml"
check "damaged file reads as missing" 1 "$(status "$reg" get 'HKU\X\Y')"
check "damaged file kept aside" "<broken" "$(cat "$XDG_CONFIG_HOME/VarnoRegistry/HKEY_USERS-64.damaged.xml")"

[ $failures -eq 0 ] && echo "tavik-reg: all checks passed"
exit $failures
