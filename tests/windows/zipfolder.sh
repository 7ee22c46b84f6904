#!/usr/bin/env bash
# tools/windows/zip-folder, which zips the --shared folder: every entry under the folder's own name, each
# name flagged UTF-8 (bit 11, without which a Chinese Windows reads the names as GBK), and the files
# extracted again byte for byte, empty folders included.
#   tests/windows/zipfolder.sh WORK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
rm -rf "$work" && mkdir -p "$work/Tessara安装向导/translations" "$work/Tessara安装向导/空文件夹" "$work/out"
printf 'program' > "$work/Tessara安装向导/Tessara安装助手.exe"
head -c 100000 /dev/urandom > "$work/Tessara安装向导/translations/qtbase_zh_CN.qm"
: > "$work/Tessara安装向导/empty file"
"$here/../../tools/windows/zip-folder" "$work/Tessara安装向导" "$work/folder.zip"
/usr/bin/python3 - "$work/folder.zip" <<'CHECK'
import sys, zipfile
entries = zipfile.ZipFile(sys.argv[1]).infolist()
names = sorted(e.filename for e in entries)
expected = sorted(["Tessara安装向导/", "Tessara安装向导/Tessara安装助手.exe", "Tessara安装向导/empty file",
                   "Tessara安装向导/translations/", "Tessara安装向导/translations/qtbase_zh_CN.qm", "Tessara安装向导/空文件夹/"])
if names != expected:
    sys.exit(f"zipfolder: entries {names}, not {expected}")
unflagged = [e.filename for e in entries if not e.flag_bits & 0x800]
if unflagged:
    sys.exit(f"zipfolder: names without the UTF-8 flag: {unflagged}")
CHECK
# Another reader, which takes the flag's word for the names.
(cd "$work/out" && bsdtar -xf "$work/folder.zip")
diff -r "$work/Tessara安装向导" "$work/out/Tessara安装向导" || { echo "zipfolder: the extracted folder differs" >&2; exit 1; }
echo "zipfolder: passed"
