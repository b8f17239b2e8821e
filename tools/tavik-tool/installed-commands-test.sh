#!/bin/sh
# Exercises "tavik-tool scan" and "tavik-tool uninstall" in a private home with a sound bank, an
# Uninstall entry registered through tavik-reg and an uninstaller script.
# Usage: installed-commands-test.sh PATH-TO-TAVIK-TOOL PATH-TO-TAVIK-REG
tool="$1"
reg="$2"
. "$(dirname "$0")/private-home.sh"

banks="$XDG_DATA_HOME/VarnoSoundBanks"
mkdir -p "$banks"
printf 'ZYB2' > "$banks/Strings.zyb"
printf 'VrnFS' > "$banks/Old.zyb"

uninstaller="$work/unins 000.sh"
printf '#!/bin/sh\necho "$@" > "%s/uninstalled"\n' "$work" > "$uninstaller"
chmod +x "$uninstaller"
entry='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kelvra_is1'
"$reg" set "$entry\\Publisher" Varno
"$reg" set "$entry\\DisplayVersion" 2.1.0
"$reg" set "$entry\\UninstallString" "\"$uninstaller\""

cat > "$work/products.json" <<JSON
[{"type": "soft", "id": 7, "name": "Kelvra", "version": "2.2.0", "files": []},
 {"type": "sound", "id": 3, "name": "Orchestra", "version": "1.0.0", "files": [{"name": "Strings.zyb"}, {"name": "Old.zyb"}]},
 {"type": "other", "id": 9, "name": "Skipped"},
 {"type": "sound", "id": 4, "name": "Pads", "version": "1.0.0", "files": [{"name": "Pads.zyb"}]}]
JSON

check "scan" "[{\"id\": 3, \"path\": \"$banks/Strings.zyb\", \"installed\": true, \"version\": \"0.0.0\"}, {\"id\": 4, \"path\": \"\", \"installed\": false, \"version\": \"0.0.0\"}, {\"id\": 7, \"installed\": true, \"path\": \"\", \"version\": \"2.1.0\"}]" \
    "$("$tool" scan "$work/products.json" 2>"$work/log")"
check "details on the error stream" 1 "$(grep -c 'Soundbank: Orchestra installed: 0.0.0 available: 1.0.0' "$work/log")"
check "warning for the older format" 1 "$(grep -c "Old.zyb is an ZYB version 1" "$work/log")"

echo '[{"type": "sound", "name": "No id"}]' > "$work/bad.json"
check "a product without id" "1" "$("$tool" scan "$work/bad.json" >/dev/null 2>&1; echo $?)"
check "its error text" "tavik-tool: Value is not an int64" "$("$tool" scan "$work/bad.json" 2>&1 | grep -F 'int64')"
echo 'not json' > "$work/bad.json"
check "not JSON" "1" "$("$tool" scan "$work/bad.json" >/dev/null 2>&1; echo $?)"

check "uninstall" 0 "$("$tool" uninstall Kelvra >/dev/null 2>&1; echo $?)"
check "the uninstaller ran silently" "/VERYSILENT" "$(cat "$work/uninstalled" 2>/dev/null)"
check "nothing to uninstall" 0 "$("$tool" uninstall Quenra >/dev/null 2>&1; echo $?)"
"$reg" set "$entry\\UninstallString" "$work/gone.sh"
check "a missing uninstaller" "tavik-tool: UNINSTALL: Exe Error: File $work/gone.sh do not exists" "$("$tool" uninstall Kelvra 2>&1)"

[ $failures -eq 0 ] && echo "tavik-tool scan and uninstall: all checks passed"
exit $failures
