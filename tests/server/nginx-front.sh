#!/usr/bin/env bash
# Stands in for one storefront process in the tests: takes its arguments (--port 0 --data DIR, the rest
# passed on), starts two storefront instances on the same data folder and database, and Debian's nginx
# in front of them with server/deploy/tessara-storefront.conf; says "listening on http://127.0.0.1:PORT"
# for nginx's port, as the storefront would. SIGTERM or SIGINT stops all three and prints "stopped".
# The instances only decide on downloads; nginx sends the files from the data folder's downloads/.
# Needs TESSARA_STOREFRONT_EXE (the storefront program) in the environment; TESSARA_FRONT_PORT fixes
# nginx's port (a demo on 8848 in a network namespace of its own, say).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
conf_template=$here/../../server/deploy/tessara-storefront.conf
storefront=${TESSARA_STOREFRONT_EXE:?the storefront program}
nginx=${TESSARA_NGINX:-/usr/sbin/nginx}

data=
passed=()
while (($#)); do
    case $1 in
        --port) shift 2 ;;
        --data) data=$2; shift 2 ;;
        *) passed+=("$1"); shift ;;
    esac
done
[[ -n $data ]] || { echo "nginx-front: --data is needed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tessara-front.XXXXXX")
pids=()
stop() {
    [[ -f $work/nginx.pid ]] && kill -QUIT "$(cat "$work/nginx.pid")" 2>/dev/null
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap 'stop; echo stopped; exit 0' TERM INT
trap 'stop' EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits for an instance's "listening on" line, which comes first, and then for its first answer, which
# comes once its catalogue and demo archives are in place; prints its port.
instance_port() {
    local log=$1
    for _ in $(seq 300); do
        local line
        line=$(grep -m1 -o 'listening on http://127\.0\.0\.1:[0-9]*' "$log" 2>/dev/null) && {
            python3 -c 'import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 60)
s.settimeout(60)
s.sendall(b"GET /service HTTP/1.0\r\n\r\n")
sys.exit(0 if s.recv(12).startswith(b"HTTP/1.") else 1)' "${line##*:}" || break
            echo "${line##*:}"
            return 0
        }
        sleep 0.1
    done
    cat "$log" >&2
    return 1
}

front_port=${TESSARA_FRONT_PORT:-$(free_port)}
public=http://127.0.0.1:$front_port
ports=()
# One after the other: the first writes the demo archives into the shared folder, the second finds them.
for name in a b; do
    "$storefront" --port 0 --data "$data" --public-url "$public" --accel-redirect /tessara-files/ "${passed[@]}" \
        >"$work/$name.log" 2>&1 &
    pids+=($!)
    port=$(instance_port "$work/$name.log") || exit 1
    ports+=("$port")
done

sed -e "s/listen 80\([ ;]\)/listen 127.0.0.1:$front_port\1/" \
    -e "s/server 127.0.0.1:8801 /server 127.0.0.1:${ports[0]} /" \
    -e "s/server 127.0.0.1:8802 /server 127.0.0.1:${ports[1]} /" \
    -e "s|alias /srv/shop/downloads/;|alias $(realpath "$data")/downloads/;|" "$conf_template" >"$work/storefront.conf"
# nginx started by root would read the files as nobody, who may not enter the test's private folder.
user=
((EUID == 0)) && user="user $(id -un) $(id -gn);"
mkdir -p "$work/temp"
cat >"$work/nginx.conf" <<CONF
daemon off;
$user
worker_processes 2;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    include $work/storefront.conf;
}
CONF
"$nginx" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
pids+=($!)
for _ in $(seq 100); do
    [[ -f $work/nginx.pid ]] && python3 -c "import socket; socket.create_connection(('127.0.0.1', $front_port), 1)" 2>/dev/null && break
    sleep 0.1
done
database=$(grep -m1 -o 'database .*)' "$work/a.log")
echo "listening on $public through nginx, in front of 127.0.0.1:${ports[0]} and 127.0.0.1:${ports[1]} ($database"
tail -q -n +1 -f "$work/a.log" "$work/b.log" 2>/dev/null | grep --line-buffered -v 'listening on' &
tailer=$!
pids=("$tailer" "${pids[@]}")
while true; do
    wait -n "${pids[@]:1}" 2>/dev/null
    # An instance or nginx ended by itself: the front is broken.
    for pid in "${pids[@]:1}"; do
        kill -0 "$pid" 2>/dev/null || { echo "nginx-front: a process ended (see $work)" >&2; cat "$work/error.log" >&2; exit 1; }
    done
done
