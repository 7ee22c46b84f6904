#!/usr/bin/env bash
# The storefront commands of the README's "Trying the demo" and of docs/storefront.md's "The demo
# storefront", run verbatim from a top folder laid out as ./run leaves it: the storefront's data in
# build/storefront-data with an order in it, and the storefront of ./run still running beside the commands
# that work beside it; the commands that start a storefront themselves once it has ended. Then
# tools/pay-latest where ./run has not been. The commands of the README and docs/ that cannot run here
# (a deployment's, a release's) are held to what exists: every storefront option they use is one the
# storefront takes, every file of the checkout they name is there, every link between the pages leads
# to a page.
#   tests/server/readme-commands.sh STOREFRONT README PAY_LATEST WORK
set -euo pipefail
storefront=$1 readme=$2 pay_latest=$3 work=$4
version=20240111140552
unset TESSARA_BUILD_DIR TESSARA_STOREFRONT_DATA
fail() { echo "readme-commands: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
# A top folder of its own with the program and the script where a checkout has them.
make_top() {
    mkdir -p "$1/build/bin" "$1/tools"
    ln -s "$storefront" "$1/build/bin/tessara-storefront"
    ln -s "$pay_latest" "$1/tools/pay-latest"
}

checkout=$(cd "$(dirname "$readme")" && pwd)
docs=$checkout/docs
pages=("$readme")
for name in storefront windows-release benchmarks protections; do
    [[ -f $docs/$name.md ]] || fail "no $docs/$name.md"
    grep -qF "(docs/$name.md)" "$readme" || fail "the README does not link to docs/$name.md"
    pages+=("$docs/$name.md")
done

# Every command of the sh blocks of SECTION in PAGE, continued lines joined (a block may be indented
# under a list item); with SECTION empty, of the whole page.
sh_lines() {
    awk -v wanted="$2" '
        /^#+ / && !block { section = (wanted == "" || $0 == "## " wanted); next }
        section && /^ *```sh *$/ { block = 1; next }
        block && /^ *```/ { block = 0; next }
        section && block {
            sub(/^ +/, "")
            if (sub(/ *\\$/, " ")) { pending = pending $0; next }
            $0 = pending $0; pending = ""
            if ($0 != "") print
        }' "$1"
}
mapfile -t commands < <(sh_lines "$readme" "Trying the demo"; sh_lines "$docs/storefront.md" "The demo storefront")
printf 'readme-commands: %s\n' "${commands[@]}"
joined=$(printf '%s\n' "${commands[@]}")
for needed in "tools/pay-latest" "--latest-order" "--port 8848"; do
    [[ $joined == *"$needed"* ]] || fail "no command with \"$needed\" found in $readme or $docs/storefront.md"
done

# What the pages name must exist: the storefront's options, the checkout's files, the benchmarks, the
# pages they link to.
"$storefront" --help >"$work/help" || fail "tessara-storefront --help failed"
named=0
for page in "${pages[@]}"; do
    where=${page#"$checkout"/}
    while read -r option; do
        grep -qE "^ +(-[a-zA-Z], )?$option( |$)" "$work/help" || fail "$where: tessara-storefront has no option $option"
        named=$((named + 1))
    done < <(sh_lines "$page" "" | grep 'tessara-storefront' | grep -oE '(^| )--[a-z][a-z-]*' | tr -d ' ' | sort -u)
    while read -r file; do
        file=${file%.}
        [[ -e $checkout/$file || -e $checkout/$file.in ]] || fail "$where names $file, which the checkout lacks"
        named=$((named + 1))
    done < <(grep -oE '(^|[ `(])(tools|tests|bench|server|res|src|docs|\.ci)/[A-Za-z0-9_./@-]*' "$page" \
        | sed -E 's/^[ `(]//' | sort -u)
    while read -r program; do
        compgen -G "$checkout/bench/*/$program.cpp" >/dev/null || fail "$where names build/bench/bin/$program, which bench/ does not build"
        named=$((named + 1))
    done < <(grep -oE 'build/bench/bin/[a-z_]+' "$page" | sed 's|.*/||' | sort -u)
    while read -r link; do
        target=$(dirname "$page")/${link%%#*}
        [[ -e $target ]] || fail "$where links to $link, which is not there"
        named=$((named + 1))
    done < <(grep -oE '\]\([^)#:]+(#[^)]*)?\)' "$page" | sed -E 's/^\]\(//; s/\)$//' | sort -u)
done
echo "readme-commands: $named options, files and links named in ${#pages[@]} pages are there"

post() { curl -sS --max-time 10 -X POST "http://127.0.0.1:$1/api/soft/$2" --data "version=$version&$3"; }
paid_by() { post "$1" check "id=$2" | sed -n 's/.*"payby":\([0-9]\).*/\1/p'; }
# Starts a storefront command in the background; its port once it listens.
start_storefront() {
    local log=$1
    shift
    setsid bash -c "$*" >"$log" 2>&1 &
    server=$!
    for _ in $(seq 300); do
        grep -q 'listening on' "$log" && break
        kill -0 "$server" 2>/dev/null || { cat "$log" >&2; fail "the storefront ended: $*"; }
        sleep 0.1
    done
    port=$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log" | head -n 1)
    [[ -n $port ]] || { cat "$log" >&2; fail "no port: $*"; }
}
stop_storefront() {
    kill -TERM "$server"
    local status=0
    wait "$server" || status=$?
    [[ $status -eq 0 ]] || fail "the storefront ended with status $status on SIGTERM"
    server=
}
server=
trap '[[ -z $server ]] || kill -KILL -- -"$server" 2>/dev/null || true' EXIT

# As ./run leaves it: its storefront on its data folder, and an order the assistant created.
top=$work/top
make_top "$top"
cd "$top"
start_storefront "$work/run-storefront.log" build/bin/tessara-storefront --data build/storefront-data --host 127.0.0.1 --port 0
product=$(post "$port" products channel=id | grep -o '"id":[0-9]*' | head -n 1 | cut -d: -f2)
[[ -n $product ]] || fail "no product listed"
orders=0
new_order() {
    order=$(post "$port" create "id=$product&phone=13800138000&channel=id" | grep -o '"order_sn":"[A-Za-z0-9]*"' | cut -d'"' -f4 | head -n 1)
    [[ -n $order ]] || fail "no order created"
    orders=$((orders + 1))
}
new_order

for command in "${commands[@]}"; do
    [[ $command == *--port* ]] && continue
    # Each payment is the customer's next purchase: a new order, the one the assistant shows.
    [[ $command != tools/pay-latest* ]] || new_order
    status=0
    out=$(bash -c "$command" 2>"$work/stderr") || status=$?
    [[ $status -eq 0 ]] || { cat "$work/stderr" >&2; fail "exit status $status: $command"; }
    case $command in
        *--latest-order*) [[ $out == "$order" ]] || fail "\"$out\" instead of $order: $command" ;;
        *--count-orders*) [[ $out == "$orders" ]] || fail "\"$out\" instead of $orders: $command" ;;
        tools/pay-latest*)
            wanted=2
            [[ $command =~ --payby\ ([12]) ]] && wanted=${BASH_REMATCH[1]}
            [[ $out == "order $order marked paid" ]] || fail "\"$out\": $command"
            # The running storefront answers the assistant's payment check with it.
            got=$(paid_by "$port" "$order")
            [[ $got == "$wanted" ]] || fail "paid by \"$got\", not $wanted: $command" ;;
    esac
done
# --order pays the order named, not the newest one, and says so.
new_order
named=$order
new_order
out=$(tools/pay-latest --order "$named") || fail "exit status $?: tools/pay-latest --order $named"
[[ $out == "order $named marked paid" ]] || fail "\"$out\": tools/pay-latest --order $named"
[[ $(paid_by "$port" "$named") == 2 ]] || fail "the named order $named is not paid"
[[ -z $(paid_by "$port" "$order") ]] || fail "the newest order $order was paid in place of $named"
out=$(tools/pay-latest --order "$named" --payby 1) || fail "exit status $?: tools/pay-latest --order $named --payby 1"
[[ $out == "order $named was already paid" ]] || fail "\"$out\": a second payment of $named"
# The storefronts below look for a paid order.
order=$named
stop_storefront

# After ./run: a storefront of its own on ./run's data, which still holds the paid order.
for command in "${commands[@]}"; do
    [[ $command == *--port* ]] || continue
    start_storefront "$work/storefront.log" "$command"
    [[ $command != *"--port 8848"* || $port == 8848 ]] || fail "listens on $port: $command"
    [[ -n $(paid_by "$port" "$order") ]] || fail "the order is not paid on this storefront: $command"
    stop_storefront
done
[[ ! -e $top/storefront-data ]] || fail "a storefront-data folder appeared in the top folder"

# tools/pay-latest where the demo has not run, or has no order yet, or asked wrongly: a message and no
# folder made. Rows: name ~ setup ~ arguments ~ status ~ message.
rows=(
    "no data folder~~--payby 1~1~pay-latest: no orders in TOP/build/storefront-data; start the demo with ./run"
    "a database without orders~build/bin/tessara-storefront --data build/storefront-data --count-orders~~1~pay-latest: no order in TOP/build/storefront-data yet; create one in the assistant first"
    "an unknown method~~--payby 3~2~usage: tools/pay-latest [--order NUMBER] [--payby 1|2]"
    "a stray argument~~now~2~usage: tools/pay-latest [--order NUMBER] [--payby 1|2]"
    "an order number that is no number~~--order TS-1~2~usage: tools/pay-latest [--order NUMBER] [--payby 1|2]"
    "an order without its number~~--order~2~usage: tools/pay-latest [--order NUMBER] [--payby 1|2]"
    "an order that is not there~build/bin/tessara-storefront --data build/storefront-data --count-orders~--order TS000~1~tessara-storefront: no order TS000"
)
for row in "${rows[@]}"; do
    IFS='~' read -r name setup arguments expected message <<<"$row"
    top=$work/${name// /-}
    make_top "$top"
    cd "$top"
    [[ -z $setup ]] || bash -c "$setup" >/dev/null
    status=0
    # shellcheck disable=SC2086 # the arguments are words
    tools/pay-latest $arguments >"$work/out" 2>"$work/err" || status=$?
    [[ $status -eq $expected ]] || fail "$name: status $status, not $expected"
    [[ $(cat "$work/err") == "${message//TOP/$top}" ]] || fail "$name: \"$(cat "$work/err")\""
    [[ -n $setup || ! -e $top/build/storefront-data ]] || fail "$name: a data folder was made"
    [[ ! -e $top/storefront-data ]] || fail "$name: a storefront-data folder appeared"
done
echo "readme-commands: ${#commands[@]} commands and ${#rows[@]} refusals as the README says"
