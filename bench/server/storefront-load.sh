#!/usr/bin/env bash
# Load and fault check of the storefront on 127.0.0.1: wrk against the product list and order creation
# for a bounded time, no errors allowed, and the database's order count equal to the orders wrk received
# (none lost, none doubled). Two runs: one instance on its SQLite file, then two instances on one
# PostgreSQL database (a throw-away server of its own), each instance loaded by a wrk of its own at once.
# Usage: bench/server/storefront-load.sh [seconds] [threads] [sqlite|postgresql|both]
#   (default 10 s, 4 wrk threads in all, both runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${TESSARA_BUILD_DIR:-$top/build}
server=$build/bin/tessara-storefront
fixture=$top/tests/server/postgres-fixture.sh
seconds=${1:-10}
threads=${2:-4}
runs=${3:-both}
[[ -x $server ]] || { echo "build first: tools/build" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing: tools/install-deps" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
    "$fixture" stop "$work/postgres-state" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
status=0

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
    local each=$((threads / ${#ports[@]}))
    ((each > 0)) || each=1
    local i pids_wrk=()

    for i in "${!ports[@]}"; do
        local base=http://127.0.0.1:${ports[$i]}/api/soft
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

    # One connection per thread, so that the script can stop with nothing in flight (see create.lua); wrk's
    # own duration is only a backstop, so its requests/s line undercounts: the script prints the real rate.
    pids_wrk=()
    for i in "${!ports[@]}"; do
        local base=http://127.0.0.1:${ports[$i]}/api/soft
        echo
        echo "== [$name, instance $((i + 1))] wrk -t$each -c$each -d$((seconds + 5))s --latency -s create.lua $base/create -- $seconds $i"
        wrk -t"$each" -c"$each" -d"$((seconds + 5))s" --latency -s "$here/create.lua" "$base/create" -- "$seconds" "$i" \
            >"$work/$name-create-$i.txt" &
        pids_wrk+=($!)
    done
    wait "${pids_wrk[@]}"
    local created=0 failed=0 c f
    for i in "${!ports[@]}"; do
        cat "$work/$name-create-$i.txt"
        if grep -qE 'Socket errors|Non-2xx' "$work/$name-create-$i.txt"; then echo "FAIL: errors on /create"; status=1; fi
        c=$(sed -n 's/^orders created: \([0-9]*\), failed answers: \([0-9]*\)$/\1/p' "$work/$name-create-$i.txt")
        f=$(sed -n 's/^orders created: \([0-9]*\), failed answers: \([0-9]*\)$/\2/p' "$work/$name-create-$i.txt")
        created=$((created + c))
        failed=$((failed + f))
    done
    local stored
    stored=$("$server" "$@" --count-orders)
    local lost=$((created > stored ? created - stored : 0))
    local doubled=$((stored > created ? stored - created : 0))

    echo
    echo "[$name] orders answered to wrk: $created, answers without an order: $failed, orders in the database: $stored, lost: $lost, doubled: $doubled"
    if [[ $failed != 0 || $created != "$stored" ]]; then echo "FAIL: order count mismatch or failed creates"; status=1; fi
    echo
}

if [[ $runs == sqlite || $runs == both ]]; then
    start_storefront sqlite --data "$work/sqlite"
    load sqlite --data "$work/sqlite"
    stop_storefronts
fi

if [[ $runs == postgresql || $runs == both ]]; then
    "$fixture" start "$work/postgres-state" storefront_load >/dev/null
    database="host=$(cat "$work/postgres-state") user=postgres dbname=storefront_load"
    # Each instance with a data folder of its own, as on two machines.
    start_storefront postgresql-1 --data "$work/postgresql-1" --database "$database"
    start_storefront postgresql-2 --data "$work/postgresql-2" --database "$database"
    load "postgresql, 2 instances" --database "$database"
    stop_storefronts
fi

[[ $status == 0 ]] && echo "PASS"
exit $status
