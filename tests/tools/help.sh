#!/usr/bin/env bash
# ./run --help, ./test --help and tools/stress-test --help print their usage and install, build and start nothing: every program
# they could reach for that is a trap here, which records its call and fails. An unknown option of ./run
# is refused the same way, with the usage on stderr.
#   tests/tools/help.sh TOP WORK
set -euo pipefail
top=$1 work=$2
fail() { echo "help: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/traps"
calls=$work/calls
for program in apt apt-get dpkg dpkg-query sudo cmake ninja make ctest Xvfb wine stress-ng taskset \
    tessara-storefront tessara-assistant; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 97\n' "$program" "$calls" >"$work/traps/$program"
    chmod +x "$work/traps/$program"
done
# A build folder that must not come into being.
export TESSARA_BUILD_DIR=$work/build TESSARA_WINDOWS_BUILD_DIR=$work/build-windows
export TESSARA_STOREFRONT_DATA=$work/data TESSARA_WINDOWS_CACHE=$work/cache
unset DISPLAY WAYLAND_DISPLAY

# Rows: command ~ arguments ~ status ~ stream the usage goes to ~ words the usage must hold.
rows=(
    "run~--help~0~out~usage: ./run|tools/debian-packages-run.txt|127.0.0.1:8848|TESSARA_BUILD_DIR|TESSARA_STOREFRONT_DATA|TESSARA_LOCK_WAIT|--help"
    "run~-h~0~out~usage: ./run"
    "run~--bogus~2~err~usage: ./run"
    "test~--help~0~out~usage: ./test|tools/debian-packages.txt|tools/windows/build|-L AREA|TESSARA_BUILD_DIR|TESSARA_WINDOWS_CACHE|TESSARA_WINDOWS_BUILD_DIR|TESSARA_LOCK_WAIT|tests passed"
    "test~-h~0~out~usage: ./test"
    "tools/stress-test~--help~0~out~tools/stress-test [RUNS]|--cores LIST|stress-ng"
    "tools/stress-test~five~2~err~tools/stress-test [RUNS]"
)
for row in "${rows[@]}"; do
    IFS='~' read -r command arguments expected stream words <<<"$row"
    status=0
    PATH=$work/traps:$PATH "$top/$command" $arguments >"$work/out" 2>"$work/err" || status=$?
    [[ $status -eq $expected ]] || { cat "$work/err" >&2; fail "./$command $arguments: status $status, not $expected"; }
    usage=$(cat "$work/$stream")
    IFS='|' read -r -a needed <<<"$words"
    for word in "${needed[@]}"; do
        [[ $usage == *"$word"* ]] || fail "./$command $arguments: the usage does not say \"$word\""
    done
    other=out
    [[ $stream == out ]] && other=err
    [[ ! -s $work/$other ]] || fail "./$command $arguments: wrote to std$other: $(cat "$work/$other")"
    [[ ! -e $calls ]] || fail "./$command $arguments called: $(cat "$calls")"
    for folder in build build-windows data cache; do
        [[ ! -e $work/$folder ]] || fail "./$command $arguments made $work/$folder"
    done
done
echo "help: ${#rows[@]} rows: usage printed, nothing installed, built or started"
