#!/usr/bin/env bash
# Regenerates the program's pictures: every SVG in this folder becomes the PNG beside it, and the
# QR pictures are encoded from the addresses given (the build's defaults unless told otherwise).
# Each picture also gets a name@2x twin at twice its pixel size, which Qt takes on high-DPI screens.
# The Windows program's icon, windows/tessara.ico, is drawn from windows/tessara_icon.svg at every size
# Windows asks for.
#
#   res/regenerate.sh [--service-url URL] [--account-url URL] [--pay-url URL] [--qr-only] [--out DIR]
#
# --qr-only makes only the QR pictures; --out writes into DIR instead of this folder (same layout).
# Needs rsvg-convert (librsvg2-bin), qrencode, ImageMagick, icotool (icoutils) and, to check the codes,
# zbarimg (zbar-tools).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

service_url="http://127.0.0.1:8848/service/wechat"
account_url="http://127.0.0.1:8848/service/account"
pay_url="http://127.0.0.1:8848/pay"
qr_only=0
out=$here
while [[ $# -gt 0 ]]; do
    case "$1" in
        --service-url) service_url=$2; shift 2 ;;
        --account-url) account_url=$2; shift 2 ;;
        --pay-url) pay_url=$2; shift 2 ;;
        --qr-only) qr_only=1; shift ;;
        --out) out=$2; shift 2 ;;
        *) echo "regenerate.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
for tool in qrencode convert identify; do
    command -v "$tool" >/dev/null || { echo "regenerate.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$out/side"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Metadata with dates would make every run differ from the committed files.
strip=(-strip -define png:exclude-chunks=date,time)

if [[ $qr_only -eq 0 ]]; then
    command -v rsvg-convert >/dev/null || { echo "regenerate.sh: rsvg-convert is missing" >&2; exit 1; }
    while IFS= read -r svg; do
        relative=${svg#"$here"/}
        png="$out/${relative%.svg}.png"
        rsvg-convert "$svg" -o "$work/render.png"
        convert "$work/render.png" "${strip[@]}" "PNG32:$png"
        echo "  $relative -> ${png#"$out"/} ($(identify -format '%wx%h' "$png"))"
        # Drawn again from the SVG, never enlarged from the PNG: exactly twice its width and height.
        read -r width height <<<"$(identify -format '%w %h' "$png")"
        png2x="$out/${relative%.svg}@2x.png"
        rsvg-convert --width $((2 * width)) --height $((2 * height)) "$svg" -o "$work/render.png"
        convert "$work/render.png" "${strip[@]}" "PNG32:$png2x"
        echo "  $relative -> ${png2x#"$out"/} ($(identify -format '%wx%h' "$png2x"))"
    done < <(find "$here" -name '*.svg' -not -path "$here/windows/*" | sort)

    # Each size drawn from the vector, never scaled from another size; the 256 px image is stored as PNG,
    # the smaller ones as bitmaps, as Windows reads them best.
    command -v icotool >/dev/null || { echo "regenerate.sh: icotool (icoutils) is missing" >&2; exit 1; }
    mkdir -p "$out/windows"
    icon_images=()
    for size in 16 20 24 32 40 48 64 256; do
        rsvg-convert --width "$size" --height "$size" "$here/windows/tessara_icon.svg" -o "$work/render.png"
        convert "$work/render.png" "${strip[@]}" "PNG32:$work/icon-$size.png"
        if [[ $size -eq 256 ]]; then icon_images+=(--raw="$work/icon-$size.png"); else icon_images+=("$work/icon-$size.png"); fi
    done
    icotool --create --output="$out/windows/tessara.ico" "${icon_images[@]}"
    echo "  windows/tessara_icon.svg -> windows/tessara.ico ($(icotool --list "$out/windows/tessara.ico" | wc -l) images)"
fi

# One QR code at `scale` pixels per module, centred on white at exactly size x size; read back when
# zbarimg is there.
encode_qr() {
    local url=$1 scale=$2 size=$3 target=$4
    qrencode -l M -m 0 -s "$scale" -t PNG -o "$work/scaled.png" -- "$url"
    case "$target" in
        *.jpg) convert "$work/scaled.png" -background white -gravity center -extent "${size}x${size}" \
                   -strip -quality 95 "$target" ;;
        *) convert "$work/scaled.png" -background white -gravity center -extent "${size}x${size}" \
               "${strip[@]}" "PNG24:$target" ;;
    esac
    if command -v zbarimg >/dev/null; then
        local read_back
        read_back=$(zbarimg --quiet --raw "$target" 2>/dev/null)
        [[ "$read_back" == "$url" ]] || { echo "regenerate.sh: $target reads back as '$read_back'" >&2; exit 1; }
    fi
}

# A QR code at a whole number of pixels per module, size x size, and its @2x twin encoded afresh at
# twice the pixels per module on twice the size: sharp modules, never a resampled picture.
make_qr() {
    local url=$1 size=$2 target=$3
    qrencode -l M -m 0 -s 1 -t PNG -o "$work/one.png" -- "$url"
    local modules
    modules=$(identify -format '%w' "$work/one.png")
    local scale=$(( size / (modules + 8) ))
    [[ $scale -ge 1 ]] || { echo "regenerate.sh: $url is too long for a $size-pixel code" >&2; exit 1; }
    local target2x="${target%.*}@2x.${target##*.}"
    encode_qr "$url" "$scale" "$size" "$target"
    encode_qr "$url" $((2 * scale)) $((2 * size)) "$target2x"
    echo "  $url -> ${target#"$out"/} (${size}x${size}, $modules modules of $scale px)"
    echo "  $url -> ${target2x#"$out"/} ($((2 * size))x$((2 * size)), $modules modules of $((2 * scale)) px)"
}

make_qr "$service_url" 119 "$out/side/wx_qr.png"
make_qr "$account_url" 119 "$out/side/gzh_qr.jpg"
make_qr "$pay_url" 188 "$out/alipay_qr.png"
make_qr "$pay_url" 188 "$out/wechat_qr.png"

# Lets the build tell whether the committed codes match its settings.
cmake_quote() { local text=${1//\\/\\\\}; text=${text//\"/\\\"}; text=${text//\$/\\\$}; printf '"%s"' "$text"; }
cat > "$out/qr-addresses.cmake" <<ADDRESSES
# Written by regenerate.sh: the addresses that the QR pictures beside this file encode.
set(TESSARA_COMMITTED_SERVICE_QR_URL $(cmake_quote "$service_url"))
set(TESSARA_COMMITTED_ACCOUNT_QR_URL $(cmake_quote "$account_url"))
set(TESSARA_COMMITTED_PAY_QR_URL $(cmake_quote "$pay_url"))
ADDRESSES
