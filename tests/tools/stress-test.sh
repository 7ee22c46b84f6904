#!/usr/bin/env bash
# tools/stress-test in a top folder of its own, where ./test is a stand-in that reports what it saw and
# ends green or red as told, and stress-ng a stand-in that records its arguments and runs until killed:
# the runs come in a row beside the hog, the first red run stops them with its status, the last line is
# ./test's summary line, and no hog outlives the command.
#   tests/tools/stress-test.sh STRESS_TEST WORK
set -euo pipefail
script=$1 work=$2
fail() { echo "stress-test.sh: $*" >&2; exit 1; }

# The hog's name is this run's own, as other checkouts may run this test on the machine at once.
tag=stress-ng-stand-in-$$
rm -rf "$work"
mkdir -p "$work/top/tools" "$work/bin"
cp "$script" "$work/top/tools/stress-test"
printf '#!/bin/sh\nexit 0\n' >"$work/top/tools/install-deps"
# The stand-in ./test: run N is red when N is listed in $work/red.
cat >"$work/top/test" <<STAND_IN
#!/usr/bin/env bash
echo "\$*" >>"$work/test-calls"
run=\$(wc -l <"$work/test-calls")
# The hog starts in the background: waited for, with a bound that only catches its absence.
for _ in \$(seq 600); do pgrep -f "$tag" >/dev/null && break; sleep 0.1; done
pgrep -f "$tag" >/dev/null || { echo "no hog beside run \$run"; exit 3; }
if grep -qx "\$run" "$work/red" 2>/dev/null; then
    echo "The following tests FAILED:"
    echo "	 7 - tst_example (Failed)"
    echo "95% tests passed, 1 tests failed out of 20"
    exit 8
fi
echo "100% tests passed, 0 tests failed out of 20"
STAND_IN
printf '#!/usr/bin/env bash\necho "$*" >>"%s/hog-calls"\nexec -a %s sleep 1000\n' "$work" "$tag" >"$work/bin/stress-ng"
chmod +x "$work/top/test" "$work/top/tools/stress-test" "$work/top/tools/install-deps" "$work/bin/stress-ng"
export PATH=$work/bin:$PATH TESSARA_BUILD_DIR=$work/build

# Rows: name ~ arguments ~ red runs ~ status ~ runs made ~ hog arguments ~ last line.
rows=(
    "three green runs~3 --hogs 4~~0~3~--cpu 4 --quiet~100% tests passed, 0 tests failed out of 20"
    "the second red stops them~5 --hogs 4~2~8~2~--cpu 4 --quiet~95% tests passed, 1 tests failed out of 20"
    "arguments after -- reach ./test~1 --hogs 2 -- -L download~~0~1~--cpu 2 --quiet~100% tests passed, 0 tests failed out of 20"
)
for row in "${rows[@]}"; do
    IFS='~' read -r name arguments red expected made hog last <<<"$row"
    rm -f "$work/test-calls" "$work/hog-calls" "$work/red"
    [[ -z $red ]] || echo "$red" >"$work/red"
    status=0
    # shellcheck disable=SC2086 # the arguments are words
    "$work/top/tools/stress-test" $arguments >"$work/out" 2>&1 || status=$?
    [[ $status -eq $expected ]] || { cat "$work/out" >&2; fail "$name: status $status, not $expected"; }
    [[ $(wc -l <"$work/test-calls") -eq $made ]] || fail "$name: ./test ran $(wc -l <"$work/test-calls") times, not $made"
    [[ $(cat "$work/hog-calls") == "$hog" ]] || fail "$name: stress-ng got '$(cat "$work/hog-calls")', not '$hog'"
    [[ $(tail -n 1 "$work/out") == "$last" ]] || { cat "$work/out" >&2; fail "$name: the last line is not '$last'"; }
    [[ $arguments != *" -- "* ]] || [[ $(head -n 1 "$work/test-calls") == "${arguments#* -- }" ]] \
        || fail "$name: ./test got '$(head -n 1 "$work/test-calls")'"
    ! pgrep -f "$tag" >/dev/null || fail "$name: the hog still runs after the command"
done
echo "stress-test.sh: ${#rows[@]} rows as documented"
