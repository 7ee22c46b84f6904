#!/usr/bin/env bash
# The names in probe/, from which ./test tells whether a filter picks a windows test, against the
# filters a developer gives and, once the Windows build is there, against the windows tests registered.
#   tests/windows/probe-names.sh BUILD PROBE
set -euo pipefail
build=$1 probe=$2
fail() { echo "probe-names: $*" >&2; exit 1; }
names() { ctest --test-dir "$1" -N "${@:2}" | sed -n 's/^ *Test *#[0-9]*: *\([^ ]*\).*/\1/p' | sort; }

all=$(names "$probe")
[[ $all == *windows_prefix* && $all == *windows_tst_downloadservice* ]] || fail "the probe lacks tests: $all"
# Rows: filter ~ the probe's names it picks ("all", "none" or one name).
rows=(
    "-L download~none"
    "-L server~none"
    "-L platform~none"
    "-LE windows~none"
    "-L windows~all"
    "-L win~all"
    "-L download|windows~all"
    "-R tst_downloadservice~windows_tst_downloadservice"
    "-R ^tst_downloadservice\$~none"
    "-E windows~none"
)
for row in "${rows[@]}"; do
    IFS='~' read -r filter wanted <<<"$row"
    read -r option regex <<<"$filter"
    got=$(names "$probe" "$option" "$regex")
    case $wanted in
        all) [[ $got == "$all" ]] || fail "$filter picks $got" ;;
        none) [[ -z $got ]] || fail "$filter picks $got" ;;
        *) [[ $got == "$wanted" ]] || fail "$filter picks $got" ;;
    esac
done

# With the Windows build present, the probe names exactly the windows tests that are registered.
registered=$(names "$build" -L windows | grep -vx windows_probe_names || true)
if [[ -n $registered ]]; then
    [[ $registered == "$all" ]] || fail "registered and probe differ: $(diff <(echo "$registered") <(echo "$all") | tr '\n' ' ')"
fi
echo "probe-names: ${#rows[@]} filters; $(wc -l <<<"$all") windows tests named${registered:+, as registered}"
