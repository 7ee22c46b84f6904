#!/usr/bin/env bash
# The shipped program's folder under wine on a private X server, against the storefront on
# 127.0.0.1:8848 (the backend the program is built for), driven with real clicks: the product list and
# the machine verdict, a purchase paid through the storefront, the download compared byte for byte with
# the storefront's archive, the extraction compared entry by entry, the desktop shortcut, the start-up
# log's report, and a second start that brings the first window back. Screenshots of every step stay in
# WORK/shots.
#   tests/windows/endtoend.sh STOREFRONT PROGRAM_FOLDER WORK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "$here/../../tools" && pwd)

if [[ ${1:-} != --inside ]]; then
    storefront=$1 shipped=$2 work=$3
    rm -rf "$work"
    mkdir -p "$work/shots" "$work/storefront"
    "$tools/windows/prefix" "$work/prefix"
    # Drive C: only, as on a stock machine: the default save folder goes to the fixed drive with the
    # most free space, which must not be the Linux root behind wine's Z:.
    rm -f "$work/prefix/dosdevices/z:"
    cp -r "$shipped" "$work/prefix/drive_c/Tessara安装向导"
    "$storefront" --port 8848 --data "$work/storefront" --demo-size 131072 >"$work/storefront.log" 2>&1 &
    storefront_pid=$!
    trap 'kill $storefront_pid 2>/dev/null || true; WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true' EXIT
    for _ in $(seq 1200); do grep -q "listening on" "$work/storefront.log" && break; sleep 0.1; done
    grep -q 'listening on http://127.0.0.1:8848' "$work/storefront.log" \
        || { cat "$work/storefront.log"; echo "endtoend: the storefront did not start on 127.0.0.1:8848" >&2; exit 1; }
    "$tools/with-xvfb" -s "-screen 0 1280x800x24" "$0" --inside "$storefront" "$work"
    exit
fi

storefront=$2 work=$3
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
# Qt's GDI font engine clips the tops of bold Latin glyphs under wine; FreeType draws them whole.
export WINEQT_QPA_PLATFORM=windows:fontengine=freetype
drive_c=$WINEPREFIX/drive_c
program='C:\Tessara安装向导\tessara-assistant.exe'
log=$drive_c/Tessara安装向导/startup_log.txt
title='Orvane Tessara 安装助手'
shots=$work/shots
openbox >/dev/null 2>&1 &

fail() { echo "endtoend: $*" >&2; import -window root "$shots/failure.png" 2>/dev/null || true; exit 1; }
shot() { sleep "${2:-0.5}"; import -window root "$shots/$1.png"; echo "endtoend: screenshot $shots/$1.png"; }
# Waits up to SECONDS for a line of the start-up log matching PATTERN.
wait_log() {
    local pattern=$1 seconds=$2
    for _ in $(seq $((seconds * 5))); do
        grep -q -- "$pattern" "$log" 2>/dev/null && return 0
        sleep 0.2
    done
    fail "no start-up log line like '$pattern' within $seconds s"
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
# The visible window titled TITLE, looked for during up to SECONDS.
find_window() {
    local found=
    for _ in $(seq $(($2 * 5))); do
        found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [[ -n $found ]] && break
        sleep 0.2
    done
    [[ -n $found ]] && echo "$found"
}
# Answers the message box titled TITLE with its default button, once it shows.
answer() {
    local box
    box=$(find_window "$1" 20) || fail "no message box titled '$1'"
    xdotool windowactivate --sync "$box" key Return
    sleep 0.5
}

wine "$program" >"$work/program.log" 2>&1 &
program_pid=$!
window=$(find_window "$title" 60) || fail "no window titled '$title' within 60 s"

# The product list and the verdict on wine's Windows facts.
wait_log '商品加载成功' 30
wait_log '推荐版本' 30
shot 1-selection 1

# A phone number, then the main button: the order's payment page with its QR code.
click 165 439
xdotool type --delay 50 13812345678
click 165 488
for _ in $(seq 100); do
    order=$("$storefront" --data "$work/storefront" --latest-order)
    [[ -n $order ]] && break
    sleep 0.2
done
[[ -n $order ]] || fail "no order reached the storefront"
shot 2-payment 2
"$storefront" --data "$work/storefront" --mark-paid "$order" >/dev/null

# Paid: the paid page follows the next payment check, whose download button brings the antivirus
# reminder first. Until the page is there, the same spot of the payment page takes the click harmlessly.
reminder=
for _ in $(seq 30); do
    click 165 138
    reminder=$(find_window '安装提醒' 2) && break
done
[[ -n $reminder ]] || fail "the paid page's download button brought no reminder within 60 s"
shot 3-reminder 0.5
answer '安装提醒'
wait_log '正在下载' 30
shot 4-downloading 1
wait_log '下载完成' 300
shot 5-downloaded 1
answer '下载完成'
saved=$(grep -A1 '下载完成' "$log" | tail -n 1 | tr -d '\r')
archive=$drive_c${saved#[Cc]:}
archive=${archive//\\//}
file_name=$(basename "$archive")
cmp "$archive" "$work/storefront/downloads/$file_name" || fail "the download differs from the storefront's $file_name"

# Opening the archive extracts it beside itself and shows the folder.
click 165 138
wait_log '解压完成' 300
shot 6-extracted 3
extracted=${archive%.zip}_解压
mkdir -p "$work/expected"
# The demo archives name some entries in GBK without the UTF-8 flag, as Chinese Windows tools write them.
bsdtar -xf "$archive" --options hdrcharset=GBK -C "$work/expected"
diff -r "$work/expected" "$extracted" || fail "the extracted folder differs from the archive's entries"

# The shortcut and the report.
[[ -f $(ls -d "$drive_c"/users/*/Desktop | grep -v Public | head -n 1)/Tessara安装向导.lnk ]] \
    || fail "no Tessara安装向导.lnk on the wine user's desktop"
grep -q '已创建桌面快捷方式：Tessara安装向导' "$log" || fail "the start-up log does not report the shortcut"
grep -q '64位OS: 是' "$log" || fail "the start-up log does not report a 64-bit system"

# A second start brings the minimised first window back and leaves by itself.
xdotool windowminimize "$window"
sleep 1
xwininfo -id "$window" | grep -q 'IsUnMapped' || fail "the window did not minimise"
timeout 60 wine "$program" || fail "the second start did not end with status 0"
for _ in $(seq 50); do xwininfo -id "$window" | grep -q 'IsViewable' && break; sleep 0.2; done
xwininfo -id "$window" | grep -q 'IsViewable' || fail "the second start did not restore the first window"
shot 7-raised 1
[[ $(grep -c '程序启动' "$log") -eq 1 ]] || fail "the second start wrote to the start-up log"

# The archives are large enough for the download to be seen running; they go once compared.
rm -rf "$work/storefront/downloads" "$work/expected" "$archive" "$extracted"
echo "endtoend: first lines of startup_log.txt:"
head -n 8 "$log"
kill "$program_pid" 2>/dev/null || true
echo "endtoend: passed"
