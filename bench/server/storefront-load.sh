#!/usr/bin/env bash
# Load and fault check of the storefront on 127.0.0.1: wrk against the product list and order creation
# for a bounded time, no errors allowed, and the database's order count equal to the orders wrk received
# (none lost, none doubled). Three runs: one instance on its SQLite file; two instances on one PostgreSQL
# database (a throw-away server of its own), each loaded by a wrk of its own at once; the same two behind
# Debian's nginx with server/deploy/tessara-storefront.conf, loaded through it. Then a burst of 1,000
# connections opened at once against one instance, with the listen backlog of 5 the HTTP library used to
# set and with the storefront's own, counting the connection attempts the kernel dropped (they are
# retried by the client a second or more later, which is what the maximum latency shows). Last, the same
# product lists and creates once without and once beside 500 downloads read at 64 KiB/s each for at least
# 120 s (slow-downloads.py), against one instance alone and through the nginx front: with the downloads
# running, the p99 of the creates must stay within twice its figure without them, no order lost or doubled,
# and no steady reader reset; 20 readers beside them that take nothing must all be dropped.
# Usage: bench/server/storefront-load.sh [seconds] [threads] [sqlite|postgresql|nginx|burst|downloads|all]
#   (default 10 s, 4 wrk threads in all, every run); a summary table ends the output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${TESSARA_BUILD_DIR:-$top/build}
server=$build/bin/tessara-storefront
fixture=$top/tests/server/postgres-fixture.sh
seconds=${1:-10}
threads=${2:-4}
runs=${3:-all}
[[ $runs == both ]] && runs=all
[[ -x $server ]] || { echo "build first: tools/build" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing: tools/install-deps" >&2; exit 1; }
# The burst holds a thousand connections at once.
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
    "$fixture" stop "$work/postgres-state" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
status=0
summary=()

# The kernel's count of connection attempts dropped because a listen queue was full (for the whole
# network namespace: other programs' drops count too).
listen_drops() {
    awk '/^TcpExt:/ { if (!seen) { split($0, names); seen = 1 } else { split($0, values);
        for (i in names) if (names[i] == "ListenOverflows") print values[i] } }' /proc/net/netstat
}

# latency_of FILE: "p50 p99 max" from wrk --latency output.
latency_of() {
    awk '/^    Latency / { max = $4 } /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 } END { print p50, p99, max }' "$1"
}

# start_storefront NAME ARGUMENT...: starts one instance, appends its pid to pids and its port to ports.
ports=()
start_storefront() {
    local name=$1 port=
    shift
    "$server" --port 0 --demo-size 64 --threads 32 "$@" >"$work/$name.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/$name.log" | grep -o '[0-9]*$' || true)
        [[ -n $port ]] && break
        sleep 0.1
    done
    [[ -n $port ]] || { cat "$work/$name.log" >&2; echo "the storefront $name did not start" >&2; exit 1; }
    # The port comes first; the first answer once the catalogue and the demo archives are in place.
    curl -sf --max-time 120 -o /dev/null "http://127.0.0.1:$port/service" \
        || { cat "$work/$name.log" >&2; echo "the storefront $name did not answer" >&2; exit 1; }
    ports+=("$port")
}

stop_storefronts() {
    for pid in "${pids[@]}"; do
        kill -TERM "$pid"
        if ! wait "$pid"; then echo "FAIL: a storefront did not stop cleanly"; status=1; fi
    done
    pids=()
    ports=()
}

# load NAME COUNT-ARGUMENT...: wrk against every started instance at once, threads shared out among them.
load() {
    local name=$1
    shift
    local targets=("${ports[@]}")
    # Through a front: every wrk goes to the front's port, as many as there are instances behind it.
    if [[ -n ${front_port:-} ]]; then
        targets=()
        for _ in "${ports[@]}"; do targets+=("$front_port"); done
    fi
    local each=$((threads / ${#ports[@]}))
    ((each > 0)) || each=1
    local i pids_wrk=()

    for i in "${!ports[@]}"; do
        local base=http://127.0.0.1:${targets[$i]}/api/soft
        echo "== [$name, instance $((i + 1))] wrk -t$each -c$((each * 4)) -d${seconds}s --latency -s products.lua $base/products"
        wrk -t"$each" -c"$((each * 4))" -d"${seconds}s" --latency -s "$here/products.lua" "$base/products" \
            >"$work/$name-products-$i.txt" &
        pids_wrk+=($!)
    done
    wait "${pids_wrk[@]}"
    for i in "${!ports[@]}"; do
        cat "$work/$name-products-$i.txt"
        if grep -qE 'Socket errors|Non-2xx' "$work/$name-products-$i.txt"; then echo "FAIL: errors on /products"; status=1; fi
    done

    # Orders already there (an earlier run on the same database) are not this run's.
    local before
    before=$("$server" "$@" --count-orders)
    # One connection per thread, so that the script can stop with nothing in flight (see create.lua); wrk's
    # own duration is only a backstop, so its requests/s line undercounts: the script prints the real rate.
    pids_wrk=()
    for i in "${!ports[@]}"; do
        local base=http://127.0.0.1:${targets[$i]}/api/soft
        echo
        echo "== [$name, instance $((i + 1))] wrk -t$each -c$each -d$((seconds + 5))s --latency -s create.lua $base/create -- $seconds $i"
        wrk -t"$each" -c"$each" -d"$((seconds + 5))s" --latency -s "$here/create.lua" "$base/create" -- "$seconds" "$i" \
            >"$work/$name-create-$i.txt" &
        pids_wrk+=($!)
    done
    wait "${pids_wrk[@]}"
    local created=0 failed=0 c f rate=0 r
    for i in "${!ports[@]}"; do
        cat "$work/$name-create-$i.txt"
        r=$(sed -n 's/^creates per second over .* s: \([0-9.]*\)$/\1/p' "$work/$name-create-$i.txt")
        rate=$(awk -v a="$rate" -v b="${r:-0}" 'BEGIN { print a + b }')
        if grep -qE 'Socket errors|Non-2xx' "$work/$name-create-$i.txt"; then echo "FAIL: errors on /create"; status=1; fi
        c=$(sed -n 's/^orders created: \([0-9]*\), failed answers: \([0-9]*\)$/\1/p' "$work/$name-create-$i.txt")
        f=$(sed -n 's/^orders created: \([0-9]*\), failed answers: \([0-9]*\)$/\2/p' "$work/$name-create-$i.txt")
        created=$((created + c))
        failed=$((failed + f))
    done
    local stored
    stored=$(($("$server" "$@" --count-orders) - before))
    local lost=$((created > stored ? created - stored : 0))
    local doubled=$((stored > created ? stored - created : 0))

    summary+=("$(printf '%-34s %9s %8s %8s %8s %6s %8s' "$name" "$rate" $(latency_of "$work/$name-create-0.txt") "$lost" "$doubled")")
    echo
    echo "[$name] orders answered to wrk: $created, answers without an order: $failed, orders stored by this run: $stored, lost: $lost, doubled: $doubled"
    if [[ $failed != 0 || $created != "$stored" ]]; then echo "FAIL: order count mismatch or failed creates"; status=1; fi
    echo
}

# burst NAME ARGUMENT...: 1,000 connections opened at once against one new instance on SQLite, each asking
# for the product list for a few seconds; the attempts the kernel dropped, and the latencies.
burst() {
    local name=$1
    shift
    start_storefront "$name" --data "$work/$name" --max-clients 2048 "$@"
    local backlog
    backlog=$(ss -Hltn "sport = :${ports[0]}" 2>/dev/null | awk '{ print $3 }')
    local before after
    before=$(listen_drops)
    echo "== [$name: listen backlog ${backlog:-?}] wrk -t4 -c1000 -d5s --latency -s products.lua"
    wrk -t4 -c1000 -d5s --timeout 10s --latency -s "$here/products.lua" "http://127.0.0.1:${ports[0]}/api/soft/products" \
        >"$work/$name-burst.txt" || true
    after=$(listen_drops)
    cat "$work/$name-burst.txt"
    local rate
    rate=$(awk '/^Requests\/sec:/ { print $2 }' "$work/$name-burst.txt")
    summary+=("$(printf '%-34s %9s %8s %8s %8s %15s' "$name (backlog ${backlog:-?})" "$rate" $(latency_of "$work/$name-burst.txt") "$((after - before))")")
    stop_storefronts
    echo
}

if [[ $runs == sqlite || $runs == all ]]; then
    start_storefront sqlite --data "$work/sqlite"
    load "sqlite, 1 instance" --data "$work/sqlite"
    stop_storefronts
fi

if [[ $runs == postgresql || $runs == nginx || $runs == downloads || $runs == all ]]; then
    "$fixture" start "$work/postgres-state" storefront_load >/dev/null
    database="host=$(cat "$work/postgres-state") user=postgres dbname=storefront_load"
fi

if [[ $runs == postgresql || $runs == all ]]; then
    # Each instance with a data folder of its own, as on two machines.
    start_storefront postgresql-1 --data "$work/postgresql-1" --database "$database"
    start_storefront postgresql-2 --data "$work/postgresql-2" --database "$database"
    load "postgresql, 2 instances" --database "$database"
    stop_storefronts
fi

# start_front NAME ARGUMENT...: the test's front, two instances on the shared database behind nginx, with
# the instances' arguments; sets front_port, and ports to one entry per instance.
start_front() {
    local name=$1
    shift
    TESSARA_STOREFRONT_EXE=$server "$top/tests/server/nginx-front.sh" --port 0 --data "$work/$name" \
        --threads 32 --database "$database" "$@" >"$work/$name.log" 2>&1 &
    pids+=($!)
    front_port=
    for _ in $(seq 300); do
        front_port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/$name.log" | head -1 | grep -o '[0-9]*$' || true)
        [[ -n $front_port ]] && break
        sleep 0.1
    done
    [[ -n $front_port ]] || { cat "$work/$name.log" >&2; echo "the nginx front did not start" >&2; exit 1; }
    ports=(instance-1 instance-2)
}

if [[ $runs == nginx || $runs == all ]]; then
    # wrk against nginx.
    start_front nginx --demo-size 64
    load "postgresql, 2 instances, via nginx" --database "$database"
    stop_storefronts
    front_port=
fi

# microseconds_of "1.23ms": wrk's latency as a number of microseconds.
microseconds_of() {
    awk -v t="$1" 'BEGIN { n = t + 0; if (t ~ /us$/) f = 1; else if (t ~ /ms$/) f = 1000; else if (t ~ /m$/) f = 60000000;
        else f = 1000000; printf "%d", n * f }'
}

# beside_downloads NAME PORT ARGUMENT...: the load without downloads, then beside 500 slow ones against
# PORT (the instance, or the front before it); the creates' p99 of both compared.
downloads=500
idle_readers=20
download_rate=$((64 * 1024))
# Past a minute without a byte taken a reader is dropped; a steady one must outlast that, twice over.
download_seconds=$((2 * seconds + 20))
((download_seconds >= 120)) || download_seconds=120
beside_downloads() {
    local name=$1 port=$2
    shift 2
    load "$name, no downloads" "$@"
    local quiet
    quiet=$(latency_of "$work/$name, no downloads-create-0.txt" | awk '{ print $2 }')
    # Long enough for both wrk runs and the counts between them; the archives take minutes at this rate.
    local files=() year
    for year in 2015 2018 2021 2022 2024 2026; do files+=("/downloads/Tessara_${year}_Setup.zip"); done
    echo "== [$name] $downloads downloads at $((download_rate / 1024)) KiB/s each and $idle_readers idle ones for ${download_seconds} s: slow-downloads.py --port $port"
    python3 "$here/slow-downloads.py" --port "$port" --count "$downloads" --idle "$idle_readers" \
        --rate "$download_rate" --seconds "$download_seconds" "${files[@]}" >"$work/$name-downloads.txt" &
    local reader=$!
    sleep 5
    load "$name, $downloads downloads" "$@"
    wait "$reader"
    cat "$work/$name-downloads.txt"
    local busy
    busy=$(latency_of "$work/$name, $downloads downloads-create-0.txt" | awk '{ print $2 }')
    local ratio
    ratio=$(awk -v a="$(microseconds_of "$busy")" -v b="$(microseconds_of "$quiet")" 'BEGIN { printf "%.2f", b ? a / b : 0 }')
    local resets dropped
    resets=$(sed -n 's/.*, \([0-9]*\) reset.*/\1/p' "$work/$name-downloads.txt")
    dropped=$(sed -n 's/^idle downloads: .*, \([0-9]*\) dropped by the server.*/\1/p' "$work/$name-downloads.txt")
    ratios+=("$(printf '%-34s create p99 %9s without, %9s beside %d downloads: %5s x; %s of them reset in %d s, %s of %d idle dropped' \
        "$name" "$quiet" "$busy" "$downloads" "$ratio" "${resets:-?}" "$download_seconds" "${dropped:-?}" "$idle_readers")")
    if ! grep -q "$downloads answered, $downloads still reading" "$work/$name-downloads.txt"; then
        echo "FAIL: not every download was answered and still running at the end"
        status=1
    fi
    if [[ ${resets:-1} != 0 ]]; then echo "FAIL: steady readers were reset"; status=1; fi
    if [[ ${dropped:-0} != "$idle_readers" ]]; then echo "FAIL: a reader that took nothing was kept"; status=1; fi
    if awk -v r="$ratio" 'BEGIN { exit !(r > 2) }'; then echo "FAIL: the create p99 more than doubled beside the downloads"; status=1; fi
}
ratios=()

if [[ $runs == downloads || $runs == all ]]; then
    start_storefront downloads-alone --data "$work/downloads-alone" --demo-size 16384
    beside_downloads "alone, 1 instance" "${ports[0]}" --data "$work/downloads-alone"
    stop_storefronts

    start_front downloads-nginx --demo-size 16384
    beside_downloads "2 instances via nginx" "$front_port" --database "$database"
    # The instances only decided: their logs hold the decisions, nginx sent the bytes.
    echo "downloads handed to nginx by the instances: $(grep -c 'handed to the front' "$work/downloads-nginx.log")"
    stop_storefronts
    front_port=
fi

if [[ $runs == burst || $runs == all ]]; then
    burst "burst, old backlog" --backlog 5
    burst "burst, storefront's backlog"
fi

echo "== summary (creates: wrk with one connection per thread; burst: product lists, 1,000 connections)"
printf '%-34s %9s %8s %8s %8s %6s %8s\n' run "per s" p50 p99 max lost doubled
printf '%s\n' "${summary[@]}"
echo "(for the bursts, the last column is the connection attempts the kernel dropped meanwhile)"
if ((${#ratios[@]})); then
    echo "== creates beside downloads (goal: at most 2 x, no steady reader reset, every idle one dropped)"
    printf '%s\n' "${ratios[@]}"
fi
[[ $status == 0 ]] && echo "PASS"
exit $status
