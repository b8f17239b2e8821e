# Sourced by the tool tests: a private home in a new folder $work (removed at exit) with the XDG
# folders inside it, and `check DESCRIPTION EXPECTED ACTUAL`, which counts mismatches in $failures.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
failures=0

check() # description expected actual
{
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    fi
}
