#!/usr/bin/env bash
# Downloads one file over an emulated home link with curl, aria2 and DownloadService, and prints one
# table of wall times per case. A benchmark to run by hand as root, not a test:
#   bench/download/link.sh [SIZE_MIB (256)] [ROUNDS (3)] [CASES ("A B B2 C")]
# Cases: A  nginx limit_rate 2m per request, on the server namespace's loopback;
#        B  40 ms ± 2.5 ms round trip, 0.5 % loss and 100 Mbit/s server to client, Reno on the server;
#        B2 the same link with BBR on the server (B′ in docs/benchmarks.md);
#        C  A and B together;
#        D  plain loopback of the server namespace (no cap, no link).
# The link: three network namespaces (server, wire, client), veth pairs into two bridges in the wire
# namespace, vde2's vde_switch as a hub with a tap on one bridge and wirefilter between the switch and a
# tap on the other (this kernel has no netem). Every result's SHA-256 is checked, the clients' order
# rotates each round, and each run is capped at 900 s. Environment: TESSARA_BUILD_DIR (the build with
# bench/bin/bench_download), LINK_CONNECTIONS, LINK_PIECE_MIB and LINK_REQUEST_KIB (the service's
# limits: connections, half the least still missing for one more connection, the most one request
# asks for, which is also the smallest range split off; 6, 4 and 1024), LINK_CLIENTS (the clients to
# run, "curl ours aria2" by default; "wine" is bench_download.exe of the Windows build, in
# TESSARA_WINDOWS_BUILD_DIR, under wine) and LINK_TRACE (a folder that keeps, for every run, what `ss -tin`
# saw of its connections every 250 ms, to see when each opened and what its window and speed were)
# and LINK_WRAP (a command put before the service's driver, a profiler say).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TESSARA_BUILD_DIR:-$top/build}
driver=$build/bench/bin/bench_download
size_mib=${1:-256}
rounds=${2:-3}
cases=${3:-"A B B2 C"}
cap_s=900

[[ $(id -u) -eq 0 ]] || { echo "link.sh: needs root for the namespaces" >&2; exit 1; }
[[ -x $driver ]] || { echo "link.sh: build bench_download first (tools/build --target bench_download -DTESSARA_BUILD_BENCH=ON)" >&2; exit 1; }
"$top/tools/install-deps" --bench

# Names of this run only, so that runs beside each other do not meet.
tag=tl$$
srv=${tag}s wire=${tag}w cli=${tag}c
work=$(mktemp -d)
wirefilter_pid=
nginx_pid=
cleanup() {
    # Wine's server writes the prefix's registry as it ends: waited for before the folder goes.
    [[ -f $work/wine-ns ]] && { wineserver -k; wineserver -w; } 2>/dev/null || true
    [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
    [[ -n $wirefilter_pid ]] && kill "$wirefilter_pid" 2>/dev/null || true
    # The session that fed it (its sleep), by the session's own id.
    [[ -f $work/wirefilter-group.pid ]] && kill -- "-$(cat "$work/wirefilter-group.pid")" 2>/dev/null || true
    [[ -f $work/switch.pid ]] && kill "$(cat "$work/switch.pid")" 2>/dev/null || true
    for ns in "$srv" "$wire" "$cli"; do ip netns del "$ns" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

echo "link.sh: a $size_mib MiB file in $work"
mkdir -p "$work/www" "$work/out"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/www/file.bin"
want=$(sha256sum "$work/www/file.bin" | cut -d' ' -f1)

# The client "wine": the Windows build's driver, a 32-bit process, in a 64-bit prefix of this run made
# before any timed run (the Windows tests' prefix, tools/windows/prefix). Wine's server makes the sockets
# of its programs, so it must run in the namespace of the client: it is started there before that
# namespace's first timed run of wine, and stays. The file goes to the same Linux folder through drive
# Z:, which every prefix maps to /.
windows_driver=${TESSARA_WINDOWS_BUILD_DIR:-$top/build-windows}/bench/bin/bench_download.exe
if [[ " ${LINK_CLIENTS:-} " == *" wine "* ]]; then
    [[ -f $windows_driver ]] || { echo "link.sh: build bench_download.exe first (tools/windows/build)" >&2; exit 1; }
    export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    unset DISPLAY
    "$top/tools/windows/prefix" "$WINEPREFIX" >/dev/null 2>&1
    head -c 1024 /dev/urandom > "$work/www/tiny.bin"
    echo "link.sh: $(wine --version), a $(grep -o 'win64\|win32' "$WINEPREFIX/system.reg" | head -n 1) prefix in $WINEPREFIX"
fi
# Wine's server in the namespace ns (named in wine-ns: run_client runs in a subshell), and one untimed
# run there (wine starts its own services on the first); then what every timed run of wine still pays
# before its first byte: a fetch of 1 KiB, under wine and natively, three times each, printed apart.
wine_server_in() {
    local ns=$1 tiny=${2%/*}/tiny.bin
    [[ $(cat "$work/wine-ns" 2>/dev/null) == "$ns" ]] && return 0
    [[ ! -f $work/wine-ns ]] || { wineserver -k 2>/dev/null || true; wineserver -w; }
    # Without -f it returns once it listens, and stays in the background.
    in_ns "$ns" wineserver -p </dev/null >/dev/null 2>&1
    echo "$ns" > "$work/wine-ns"
    in_ns "$ns" wine "$windows_driver" --fetch "$tiny" "Z:$work/out" >/dev/null 2>&1
    local TIMEFORMAT='%R' wine_s=() native_s=() _
    for _ in 1 2 3; do
        rm -f "$work/out/tiny.bin"
        wine_s+=("$( { time in_ns "$ns" wine "$windows_driver" --fetch "$tiny" "Z:$work/out" >/dev/null 2>&1; } 2>&1 )")
        rm -f "$work/out/tiny.bin"
        native_s+=("$( { time in_ns "$ns" "$driver" --fetch "$tiny" "$work/out" >/dev/null 2>&1; } 2>&1 )")
    done
    rm -f "$work/out/tiny.bin"
    echo "link.sh: a 1 KiB fetch in $ns takes ${wine_s[*]} s under wine, ${native_s[*]} s natively" >&2
}

# The namespaces and the wire between them; addresses of a private range, inside them only.
for ns in "$srv" "$wire" "$cli"; do ip netns add "$ns"; in_ns "$ns" ip link set lo up; done
ip link add "${tag}sv" type veth peer name "${tag}ws"
ip link add "${tag}cv" type veth peer name "${tag}wc"
ip link set "${tag}sv" netns "$srv"
ip link set "${tag}cv" netns "$cli"
ip link set "${tag}ws" netns "$wire"
ip link set "${tag}wc" netns "$wire"
in_ns "$srv" ip addr add 10.213.0.1/24 dev "${tag}sv"
in_ns "$cli" ip addr add 10.213.0.2/24 dev "${tag}cv"
in_ns "$srv" ip link set "${tag}sv" up
in_ns "$cli" ip link set "${tag}cv" up
in_ns "$wire" ip link add brS type bridge
in_ns "$wire" ip link add brC type bridge
in_ns "$wire" ip link set "${tag}ws" master brS
in_ns "$wire" ip link set "${tag}wc" master brC
in_ns "$wire" vde_switch -s "$work/switch" --hub --tap tapA -d -p "$work/switch.pid"
for _ in $(seq 100); do in_ns "$wire" ip link show tapA >/dev/null 2>&1 && break; sleep 0.1; done
in_ns "$wire" ip link set tapA master brS
# wirefilter reads commands from its standard input and ends at its end: it gets one that never ends.
in_ns "$wire" setsid -f sh -c "echo \$\$ > $work/wirefilter-group.pid; sleep infinity | sh -c 'echo \$\$ > $work/wirefilter.pid; exec wirefilter -v $work/switch:tap://tapB -d 20+2.5 -l LR0.5 -b LR12500000 -c LR1250000'" </dev/null >/dev/null 2>&1
for _ in $(seq 100); do in_ns "$wire" ip link show tapB >/dev/null 2>&1 && [[ -s $work/wirefilter.pid ]] && break; sleep 0.1; done
wirefilter_pid=$(cat "$work/wirefilter.pid")
in_ns "$wire" ip link set tapB master brC
for link in brS brC "${tag}ws" "${tag}wc" tapA tapB; do in_ns "$wire" ip link set "$link" up; done

# nginx in the server namespace, sending the file with sendfile, with or without a cap per request.
start_nginx() {
    local address=$1 limit=$2 client_ns=$3
    [[ -n $nginx_pid ]] && { kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=; }
    mkdir -p "$work/nginx/temp"
    cat > "$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  server {
    listen $address:8080;
    root $work/www;
    ${limit:+limit_rate $limit;}
  }
}
EOF
    # Started directly (not through a function), so that $! is nginx itself: ip netns exec execs it.
    ip netns exec "$srv" /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" </dev/null >/dev/null 2>&1 &
    nginx_pid=$!
    # Reached from where the clients run: over the emulated link for B, B2 and C.
    for _ in $(seq 100); do in_ns "$client_ns" bash -c "exec 3<>/dev/tcp/$address/8080" 2>/dev/null && return 0; sleep 0.1; done
    echo "link.sh: nginx cannot be reached (see $work/nginx/error.log)" >&2
    return 1
}

# One run: "seconds cpu-seconds" of the client, or "fail".
run_client() {
    local ns=$1 client=$2 url=$3
    rm -rf "$work/out" && mkdir -p "$work/out"
    local command
    case $client in
        curl) command=(curl -s -f -o "$work/out/file.bin" "$url") ;;
        aria2) command=(aria2c -x6 -s6 -k1M -q --allow-overwrite=true --auto-file-renaming=false
                        --file-allocation=none -d "$work/out" -o file.bin "$url") ;;
        ours) command=(${LINK_WRAP:-} "$driver" --fetch "$url" "$work/out" "${LINK_CONNECTIONS:-6}" "${LINK_PIECE_MIB:-4}"
                       "${LINK_REQUEST_KIB:-1024}") ;;
        wine) wine_server_in "$ns" "$url"
              command=(wine "$windows_driver" --fetch "$url" "Z:$work/out" "${LINK_CONNECTIONS:-6}"
                       "${LINK_PIECE_MIB:-4}" "${LINK_REQUEST_KIB:-1024}") ;;
    esac
    sync
    # Every client's connections start alike: the kernel keeps what a closed connection learned of the
    # route (its slow-start threshold above all) for the next one to the same address, so a client run
    # after curl's long connection would otherwise start from curl's small window.
    for side in "$srv" "$cli"; do in_ns "$side" ip tcp_metrics flush all 2>/dev/null || true; done
    local tracer=
    if [[ -n ${LINK_TRACE:-} ]]; then
        mkdir -p "$LINK_TRACE"
        local trace=$LINK_TRACE/$case_name-$round-$client.txt
        ip netns exec "$ns" bash -c 'start=$(date +%s.%N)
            while :; do echo "t=$(echo "$(date +%s.%N) - $start" | bc)"; ss -tin state established dport = :8080; sleep 0.25; done' \
            >"$trace" 2>&1 &
        tracer=$!
    fi
    local TIMEFORMAT='%R %U %S' times status=0
    times=$( { time in_ns "$ns" timeout "$cap_s" "${command[@]}" >/dev/null 2>&1; } 2>&1 ) || status=$?
    [[ -n $tracer ]] && { kill "$tracer" 2>/dev/null || true; wait "$tracer" 2>/dev/null || true; }
    if [[ $status -ne 0 ]]; then
        echo fail
        return
    fi
    [[ $(sha256sum "$work/out/file.bin" | cut -d' ' -f1) == "$want" ]] || { echo fail; return; }
    read -r real user system <<<"$times"
    echo "$real $(echo "$user + $system" | bc)"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

read -r -a clients <<<"${LINK_CLIENTS:-curl ours aria2}"
declare -A times cpu
for case_name in $cases; do
    case $case_name in
        A) ns=$srv; address=127.0.0.1; limit=2m; cc=reno ;;
        B) ns=$cli; address=10.213.0.1; limit=; cc=reno ;;
        B2) ns=$cli; address=10.213.0.1; limit=; cc=bbr ;;
        C) ns=$cli; address=10.213.0.1; limit=2m; cc=reno ;;
        D) ns=$srv; address=127.0.0.1; limit=; cc=reno ;;
        *) echo "link.sh: unknown case $case_name" >&2; exit 2 ;;
    esac
    # The server namespace's congestion control, before nginx starts.
    in_ns "$srv" sysctl -qw net.ipv4.tcp_congestion_control=$cc
    for side in "$srv" "$cli"; do in_ns "$side" sysctl -qw net.ipv4.tcp_no_metrics_save=1; done
    start_nginx "$address" "$limit" "$ns"
    url=http://$address:8080/file.bin
    for round in $(seq "$rounds"); do
        # The order rotates each round.
        shift_by=$(( (round - 1) % ${#clients[@]} ))
        order=("${clients[@]:$shift_by}" "${clients[@]:0:$shift_by}")
        for client in "${order[@]}"; do
            result=$(run_client "$ns" "$client" "$url")
            echo "case $case_name round $round $client: $result"
            if [[ $result != fail ]]; then
                times[$case_name.$client]+="${result%% *} "
                cpu[$case_name.$client]+="${result##* } "
            fi
        done
    done
done

echo
echo "$size_mib MiB, median of $rounds, wall seconds (CPU seconds); ours = DownloadService"
printf '| case | curl -o | ours | aria2c -x6 -s6 -k1M | ours/curl | ours/aria2 |\n|---|---|---|---|---|---|\n'
for case_name in $cases; do
    row=()
    for client in curl ours aria2; do
        t=$(tr ' ' '\n' <<<"${times[$case_name.$client]:-}" | { grep . || true; } | median)
        c=$(tr ' ' '\n' <<<"${cpu[$case_name.$client]:-}" | { grep . || true; } | median)
        row+=("$t" "$c")
    done
    ratio() { [[ $1 == - || $2 == - ]] && echo - || echo "scale=3; $1 / $2" | bc; }
    printf '| %s | %s s (%s) | %s s (%s) | %s s (%s) | %s | %s |\n' "$case_name" "${row[0]}" "${row[1]}" \
        "${row[2]}" "${row[3]}" "${row[4]}" "${row[5]}" "$(ratio "${row[2]}" "${row[0]}")" "$(ratio "${row[2]}" "${row[4]}")"
done
# The Windows build under wine, where it ran, apart from the table.
for case_name in $cases; do
    [[ -n ${times[$case_name.wine]:-} ]] || continue
    echo "$case_name, wine (bench_download.exe): $(tr ' ' '\n' <<<"${times[$case_name.wine]}" | { grep . || true; } | median) s" \
        "($(tr ' ' '\n' <<<"${cpu[$case_name.wine]}" | { grep . || true; } | median)), without wine's server"
done
