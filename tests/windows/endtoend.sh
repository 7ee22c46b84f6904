#!/usr/bin/env bash
# The shipped program under wine on a private X server, alone in an empty folder of a fresh prefix with
# no Z: drive, against the storefront on 127.0.0.1:8848 (the backend the program is built for), driven
# with real clicks: the product list and the machine verdict, a purchase paid through the storefront, the
# download compared byte for byte with the storefront's archive, the extraction compared entry by entry,
# the desktop shortcut and its icon, the start-up log's report with the channel, what the storefront
# received, and a second start that brings the first window back. Screenshots of every step stay in
# WORK/shots.
#   tests/windows/endtoend.sh STOREFRONT PROGRAM.exe WORK [--arch win64|win32] [--channel N]
#       [--renamed MARK] [--font-engine freetype|default] [--locale LOCALE] [--save-folder FOLDER]
# --channel N runs the program under the name a channel copy has (Tessara安装助手-N.exe, what
# tools/windows/build --channel makes), so that its tag is idN; without it, the default name and tag "id".
# --renamed MARK adds what a browser or Explorer adds to a copy's name before its extension (" (1)"):
# the tag stays the channel's.
# --font-engine default leaves Qt's choice of font engine (GDI) as users get it.
# --locale LOCALE runs wine in that locale, which sets the prefix's ANSI code page (en_US.UTF-8: 1252,
# zh_CN.UTF-8: 936).
# --save-folder FOLDER (C:/...) is the save folder an earlier run chose, remembered in settings.ini:
# the archive is downloaded, extracted and opened there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "$here/../../tools" && pwd)

if [[ ${1:-} != --inside ]]; then
    storefront=$1 shipped=$2 work=$3; shift 3
    arch=win64 channel= engine=freetype renamed= locale=C.UTF-8 save_folder=
    while [[ $# -gt 0 ]]; do
        case "$1" in
            --arch) arch=$2; shift 2 ;;
            --channel) channel=$2; shift 2 ;;
            --renamed) renamed=$2; shift 2 ;;
            --font-engine) engine=$2; shift 2 ;;
            --locale) locale=$2; shift 2 ;;
            --save-folder) save_folder=$2; shift 2 ;;
            *) echo "endtoend: unknown option $1" >&2; exit 2 ;;
        esac
    done
    rm -rf "$work"
    mkdir -p "$work/shots" "$work/storefront"
    # Wine takes its locale, and so the ANSI code page, from the Unix one, which must exist for the
    # names on its command line to arrive whole: compiled here, as a machine may have none but C.
    if [[ $locale != C.UTF-8 ]]; then
        mkdir -p "$work/locale"
        localedef -i "${locale%%.*}" -f UTF-8 "$work/locale/$locale" \
            || { echo "endtoend: cannot compile the locale $locale (package locales)" >&2; exit 1; }
        export LOCPATH=$work/locale
    fi
    export LC_ALL=$locale
    "$tools/windows/prefix" "$work/prefix" "$arch"
    # Drive C: only, as on a stock machine: the default save folder goes to the fixed drive with the
    # most free space, which must not be the Linux root behind wine's Z:. Nothing of the kit is reachable.
    rm -f "$work/prefix/dosdevices/z:"
    mkdir "$work/prefix/drive_c/Tessara"
    cp "$shipped" "$work/prefix/drive_c/Tessara/Tessara安装助手${channel:+-$channel}$renamed.exe"
    if [[ -n $save_folder ]]; then
        mkdir -p "$work/prefix/drive_c/${save_folder#[Cc]:/}"
        # As Qt writes it without a codec: UTF-16 units outside ASCII as \x escapes, and a hex digit
        # right after one escaped too.
        /usr/bin/python3 - "$save_folder" > "$work/prefix/drive_c/Tessara/settings.ini" <<'INI'
import sys
units = sys.argv[1].encode("utf-16-be")
out, escaped = "", False
for at in range(0, len(units), 2):
    unit = int.from_bytes(units[at:at + 2], "big")
    if unit >= 0x7f or (escaped and chr(unit) in "0123456789abcdefABCDEF"):
        out += "\\x%x" % unit
        escaped = True
    else:
        out += chr(unit)
        escaped = False
print("[General]\r\nsaveFolder=" + out + "\r")
INI
    fi
    # The port is the machine's: a run of another checkout may hold it, and a second storefront would
    # share it (the connections split between the two). Wait until nothing answers there.
    for _ in $(seq 1200); do (exec 3<>/dev/tcp/127.0.0.1/8848) 2>/dev/null || break; sleep 1; done
    "$storefront" --port 8848 --data "$work/storefront" --demo-size 131072 >"$work/storefront.log" 2>&1 &
    storefront_pid=$!
    trap 'kill $storefront_pid 2>/dev/null || true; WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true' EXIT
    for _ in $(seq 1200); do grep -q "listening on" "$work/storefront.log" && break; sleep 0.1; done
    grep -q 'listening on http://127.0.0.1:8848' "$work/storefront.log" \
        || { cat "$work/storefront.log"; echo "endtoend: the storefront did not start on 127.0.0.1:8848" >&2; exit 1; }
    "$tools/with-xvfb" -s "-screen 0 1280x800x24" "$0" --inside "$storefront" "$work" "$arch" "$channel" "$engine" \
        "$renamed" "$save_folder"
    exit
fi

storefront=$2 work=$3 arch=$4 channel=$5 engine=$6 renamed=$7 save_folder=$8
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
[[ $engine == default ]] || export WINEQT_QPA_PLATFORM=windows:fontengine=$engine
drive_c=$WINEPREFIX/drive_c
program_name=Tessara安装助手${channel:+-$channel}$renamed.exe
program="C:\\Tessara\\$program_name"
log=$drive_c/Tessara/startup_log.txt
title='Orvane Tessara 安装助手'
shots=$work/shots
openbox >/dev/null 2>&1 &

fail() { echo "endtoend: $*" >&2; import -window root "$shots/failure.png" 2>/dev/null || true; exit 1; }
shot() { sleep "${2:-0.5}"; import -window root "$shots/$1.png"; echo "endtoend: screenshot $shots/$1.png"; }
# Waits up to SECONDS for a line of the start-up log matching PATTERN. Every bound here only catches a
# hang: wine on a loaded machine may take a minute where an idle one takes a second.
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
    box=$(find_window "$1" 120) || fail "no message box titled '$1'"
    xdotool windowactivate --sync "$box" key Return
    sleep 0.5
}

wine "$program" >"$work/program.log" 2>&1 &
program_pid=$!
window=$(find_window "$title" 300) || fail "no window titled '$title' within 300 s"

# The product list and the verdict on wine's Windows facts.
wait_log '商品加载成功' 300
wait_log '推荐版本' 300
shot 1-selection 1

# A phone number, then the main button: the order's payment page with its QR code.
click 165 439
xdotool type --delay 50 13812345678
click 165 488
for _ in $(seq 600); do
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
for _ in $(seq 150); do
    click 165 138
    reminder=$(find_window '安装提醒' 2) && break
done
[[ -n $reminder ]] || fail "the paid page's download button brought no reminder within 300 s"
shot 3-reminder 0.5
answer '安装提醒'
wait_log '正在下载' 300
shot 4-downloading 1
wait_log '下载完成' 300
shot 5-downloaded 1
answer '下载完成'
saved=$(grep -A1 '下载完成' "$log" | tail -n 1 | tr -d '\r')
archive=$drive_c${saved#[Cc]:}
archive=${archive//\\//}
file_name=$(basename "$archive")
cmp "$archive" "$work/storefront/downloads/$file_name" || fail "the download differs from the storefront's $file_name"
if [[ -n $save_folder ]]; then
    [[ $(dirname "$archive") == "$drive_c/${save_folder#[Cc]:/}" ]] \
        || fail "the archive went to $(dirname "$archive"), not the remembered $save_folder"
fi

# Opening the archive extracts it beside itself and shows the folder.
click 165 138
wait_log '解压完成' 300
shot 6-extracted 3
# Opened: the folder went to Explorer, so no box says it could not be.
if find_window '提示' 2 >/dev/null; then shot 6-box 0; fail "a box came up after the extraction"; fi
extracted=${archive%.zip}_解压
mkdir -p "$work/expected"
# The demo archives name some entries in GBK without the UTF-8 flag, as Chinese Windows tools write them.
bsdtar -xf "$archive" --options hdrcharset=GBK -C "$work/expected"
diff -r "$work/expected" "$extracted" || fail "the extracted folder differs from the archive's entries"

# The shortcut, with the program's own icon (index 0: the icon group that peresources.py reads back).
desktop=$(ls -d "$drive_c"/users/*/Desktop | grep -v Public | head -n 1)
[[ -f $desktop/Tessara安装向导.lnk ]] || fail "no Tessara安装向导.lnk on the wine user's desktop"
grep -q '已创建桌面快捷方式：Tessara安装向导' "$log" || fail "the start-up log does not report the shortcut"
icon=$("$here/lnkicon.py" "$desktop/Tessara安装向导.lnk") || fail "the shortcut's icon cannot be read"
[[ ${icon,,} == "0"$'\t'"${program,,}" ]] || fail "the shortcut shows icon '$icon', not index 0 of $program"

# The report: the system as the prefix is, and the channel last.
if [[ $arch == win64 ]]; then bits=是; else bits=否; fi
grep -q "64位OS: $bits" "$log" || fail "the start-up log does not report 64位OS: $bits"
tag=id$channel
report_end=$(grep -m1 -A1 '渠道标识：' "$log" | tr -d '\r')
[[ $(sed -n 1p <<<"$report_end" | cut -c15-) == "渠道标识：$tag" ]] \
    || fail "the report's channel line is '$(sed -n 1p <<<"$report_end")', not 渠道标识：$tag"
[[ $(sed -n 2p <<<"$report_end" | cut -c15-) != 屏幕* ]] || fail "the channel line is not the report's last"
# What the storefront received: the tag with the product list and with the order.
grep -qE "^[0-9:.]+  products listed for channel $tag\$" "$work/storefront.log" \
    || fail "the storefront listed no products for channel $tag: $(grep 'products listed' "$work/storefront.log" | sort -u)"
order_channel=$(/usr/bin/python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT channel FROM orders WHERE order_sn = ?", (sys.argv[2],)).fetchone()[0])' \
    "$work/storefront/storefront.db" "$order")
[[ $order_channel == "$tag" ]] || fail "the storefront stored order $order with channel '$order_channel', not $tag"

# A second start brings the minimised first window back and leaves by itself.
xdotool windowminimize "$window"
for _ in $(seq 300); do xwininfo -id "$window" | grep -q 'IsUnMapped' && break; sleep 0.2; done
xwininfo -id "$window" | grep -q 'IsUnMapped' || fail "the window did not minimise"
timeout 300 wine "$program" || fail "the second start did not end with status 0"
for _ in $(seq 300); do xwininfo -id "$window" | grep -q 'IsViewable' && break; sleep 0.2; done
xwininfo -id "$window" | grep -q 'IsViewable' || fail "the second start did not restore the first window"
shot 7-raised 1
[[ $(grep -c '程序启动' "$log") -eq 1 ]] || fail "the second start wrote to the start-up log"
# The one file that was copied in, and the program's own small files beside it; nothing else came.
unexpected=$(ls "$drive_c/Tessara" | grep -vxF -e "$program_name" -e startup_log.txt -e error_log.txt -e phone.txt \
    -e settings.ini -e render_check.png || true)
[[ -z $unexpected ]] || fail "the program's folder holds files it should not: $unexpected"

# The archives are large enough for the download to be seen running; they go once compared.
rm -rf "$work/storefront/downloads" "$work/expected" "$archive" "$extracted"
echo "endtoend: first lines of startup_log.txt:"
head -n 8 "$log"
kill "$program_pid" 2>/dev/null || true
echo "endtoend: passed"
