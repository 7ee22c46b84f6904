#!/usr/bin/env bash
# Load and fault check of the storefront on 127.0.0.1: wrk against the product list and order creation
# for a bounded time, no errors allowed, and the database's order count equal to the orders wrk received.
# Usage: bench/server/storefront-load.sh [seconds] [threads]   (default 10 s, 4 wrk threads)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${TESSARA_BUILD_DIR:-$top/build}
server=$build/bin/tessara-storefront
seconds=${1:-10}
threads=${2:-4}
[[ -x $server ]] || { echo "build first: tools/build" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing: tools/install-deps" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$server" --port 0 --data "$work/data" --demo-size 64 --threads 32 >"$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
    port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/server.log" | grep -o '[0-9]*$' || true)
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n ${port:-} ]] || { cat "$work/server.log" >&2; echo "the storefront did not start" >&2; exit 1; }
base=http://127.0.0.1:$port/api/soft
status=0

echo "== wrk -t$threads -c$((threads * 4)) -d${seconds}s --latency -s products.lua $base/products"
wrk -t"$threads" -c"$((threads * 4))" -d"${seconds}s" --latency -s "$here/products.lua" "$base/products" | tee "$work/products.txt"
if grep -qE 'Socket errors|Non-2xx' "$work/products.txt"; then echo "FAIL: errors on /products"; status=1; fi

# One connection per thread, so that the script can stop with nothing in flight (see create.lua); wrk's
# own duration is only a backstop, so its requests/s line undercounts: the script prints the real rate.
echo
echo "== wrk -t$threads -c$threads -d$((seconds + 5))s --latency -s create.lua $base/create -- $seconds"
wrk -t"$threads" -c"$threads" -d"$((seconds + 5))s" --latency -s "$here/create.lua" "$base/create" -- "$seconds" \
    | tee "$work/create.txt"
if grep -qE 'Socket errors|Non-2xx' "$work/create.txt"; then echo "FAIL: errors on /create"; status=1; fi
created=$(sed -n 's/^orders created: \([0-9]*\), failed answers: \([0-9]*\)$/\1/p' "$work/create.txt")
failed=$(sed -n 's/^orders created: \([0-9]*\), failed answers: \([0-9]*\)$/\2/p' "$work/create.txt")
stored=$("$server" --data "$work/data" --count-orders)

echo
echo "orders answered to wrk: $created, answers without an order: $failed, orders in the database: $stored"
if [[ $failed != 0 || $created != "$stored" ]]; then echo "FAIL: order count mismatch or failed creates"; status=1; fi

kill -TERM "$pid"
if ! wait "$pid"; then echo "FAIL: the storefront did not stop cleanly"; status=1; fi
pid=
[[ $status == 0 ]] && echo "PASS"
exit $status
