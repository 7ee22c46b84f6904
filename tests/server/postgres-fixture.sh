#!/usr/bin/env bash
# A throw-away PostgreSQL 15 server for the tests, on a Unix socket in a private folder and nothing else.
#   postgres-fixture.sh start STATE_FILE DATABASE...   initdb, start, create the databases
#   postgres-fixture.sh stop STATE_FILE                stop the server and remove its folder
# STATE_FILE receives the socket folder, which the tests read. PostgreSQL refuses to run as root, so as
# root the server runs as nobody in a folder that nobody owns (under /tmp, which every user can reach).
set -euo pipefail

bin=${TESSARA_POSTGRES_BIN:-/usr/lib/postgresql/15/bin}
action=${1:?start or stop}
state=${2:?state file}
shift 2

as_owner=()
if [[ $(id -u) -eq 0 ]]; then
    as_owner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi

stop() {
    [[ -f $state ]] || return 0
    local folder
    folder=$(cat "$state")
    if [[ -d $folder/cluster ]]; then
        (cd "$folder" && "${as_owner[@]}" "$bin/pg_ctl" -D "$folder/cluster" -m fast -w -t 60 stop >/dev/null 2>&1) || true
    fi
    rm -rf "$folder"
    rm -f "$state"
}

case $action in
stop)
    stop
    ;;
start)
    [[ -x $bin/postgres ]] || { echo "postgres-fixture: no PostgreSQL 15 in $bin (package postgresql)" >&2; exit 1; }
    # A server left over from a run that was killed goes first.
    stop
    mkdir -p "$(dirname "$state")"
    folder=$(mktemp -d "${TMPDIR:-/tmp}/tessara-postgres.XXXXXX")
    [[ ${#as_owner[@]} -eq 0 ]] || chown nobody:nogroup "$folder"
    chmod 700 "$folder"
    echo "$folder" >"$state"
    owner() { (cd "$folder" && "${as_owner[@]}" "$@"); }
    # Trust is safe here: the only way in is the socket in a folder that only its owner (and root) can open.
    if ! owner "$bin/initdb" -D "$folder/cluster" --username=postgres --auth=trust --no-locale --encoding=UTF8 \
        --no-sync >"$folder/initdb.log" 2>&1; then
        cat "$folder/initdb.log" >&2
        stop
        exit 1
    fi
    if ! owner "$bin/pg_ctl" -D "$folder/cluster" -l "$folder/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $folder -c fsync=off -c max_connections=200" start >/dev/null; then
        cat "$folder/server.log" >&2
        stop
        exit 1
    fi
    for database in "$@"; do
        owner "$bin/psql" -X -q -h "$folder" -U postgres -d postgres -v ON_ERROR_STOP=1 \
            -c "CREATE DATABASE \"$database\"" >/dev/null
    done
    echo "postgres-fixture: PostgreSQL on $folder, databases: $*"
    ;;
*)
    echo "postgres-fixture: start or stop, not $action" >&2
    exit 2
    ;;
esac
