#!/usr/bin/env bash
# Renders every widget (offscreen) and takes a screenshot of the whole program under Xvfb.
#   tests/widgets/screenshots.sh [OUTPUT_DIR]      (default: build/screenshots)
# Needs a built tree (tools/build), xvfb, x11-apps (xwd) and imagemagick.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TESSARA_BUILD_DIR:-$top/build}
out=$(realpath -m "${1:-$build/screenshots}")
mkdir -p "$out"

QT_QPA_PLATFORM=offscreen "$build/tests/bin/widget-gallery/widget-gallery" "$out" 2>/dev/null

# The program itself on a virtual screen: wait for the side bar to slide in, then grab the root window.
"$top/tools/with-xvfb" -s "-screen 0 1280x800x24" bash -c '
    "$1" & pid=$!
    sleep 3
    xwd -root -silent | convert xwd:- png:"$2"
    kill "$pid"; wait "$pid" 2>/dev/null || true
' _ "$build/bin/tessara-assistant" "$out/program_xvfb.png"
echo "$out/program_xvfb.png"
