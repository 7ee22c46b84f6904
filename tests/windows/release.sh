#!/usr/bin/env bash
# tools/windows/build as a release pipeline runs it, in a build folder and a dist folder of its own:
# - signing with a wrong password fails and leaves nothing in dist that could pass for a release;
# - the program built again from the same sources in another folder is the shipped one byte for byte,
#   with no time stamp in its header; with SOURCE_DATE_EPOCH the header carries that time, and the bytes
#   differ in nothing else (but the image checksum over them);
# - signing with the right password leaves the program and its channel copy, each signed.
#   tests/windows/release.sh PROGRAM.exe WORK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_command=$here/../../tools/windows/build
program=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
fail() { echo "release test: $*" >&2; exit 1; }
export TESSARA_WINDOWS_BUILD_DIR=$work/build TESSARA_WINDOWS_DIST=$work/dist TESSARA_JOBS=${TESSARA_JOBS:-4}
unset SOURCE_DATE_EPOCH TESSARA_SIGN_PASSWORD
options=(-DTESSARA_BUILD_TESTS=OFF -DTESSARA_BUILD_BENCH=OFF)
# The header's link time, and the program's bytes with it (and the checksum over it) left out.
stamp_of() { /usr/bin/python3 -c 'import sys, pefile; print(pefile.PE(sys.argv[1], fast_load=True).FILE_HEADER.TimeDateStamp)' "$1"; }
without_stamp() {
    /usr/bin/python3 - "$1" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
header = struct.unpack_from("<I", data, 0x3c)[0]
data[header + 8:header + 12] = b"\0\0\0\0"
# The image's checksum covers the time stamp.
data[header + 88:header + 92] = b"\0\0\0\0"
sys.stdout.buffer.write(data)
PY
}

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Tessara throw-away signer/O=Orvane" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/key.pem" -out "$work/certificate.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/certificate.pem" -passout pass:right -out "$work/signer.pfx"

# A wrong password: the build fails, and dist holds no program, no copy, no half-made file.
mkdir -p "$work/dist"
printf 'an earlier release' > "$work/dist/Tessara安装助手.exe"
printf 'an earlier copy' > "$work/dist/Tessara安装助手-7.exe"
TESSARA_SIGN_PASSWORD=wrong "$build_command" --sign "$work/signer.pfx" --channel 7 "${options[@]}" \
    >"$work/wrong.log" 2>&1 && { cat "$work/wrong.log"; fail "a wrong password built a release"; }
left=$(find "$work/dist" -mindepth 1)
[[ -z $left ]] || fail "a failed signing left in dist: $left"
[[ ! -e $work/build/stage ]] || fail "a failed signing left its staging folder"

# Built again in another folder: the shipped program's bytes, with no time stamp.
cp "$work/build/bin/tessara-assistant.exe" "$work/again.exe"
SOURCE_DATE_EPOCH=0 i686-w64-mingw32-strip --strip-unneeded "$work/again.exe"
cmp "$work/again.exe" "$program" || fail "the program built again differs from $program"
[[ $(stamp_of "$program") == 0 ]] || fail "the program's header has the time stamp $(stamp_of "$program")"

# SOURCE_DATE_EPOCH names the time stamp, and changes nothing else.
SOURCE_DATE_EPOCH=1704953152 "$build_command" "${options[@]}" >"$work/epoch.log" 2>&1 \
    || { cat "$work/epoch.log"; fail "the build with SOURCE_DATE_EPOCH failed"; }
[[ $(stamp_of "$work/dist/Tessara安装助手.exe") == 1704953152 ]] \
    || fail "with SOURCE_DATE_EPOCH=1704953152 the time stamp is $(stamp_of "$work/dist/Tessara安装助手.exe")"
cmp <(without_stamp "$work/dist/Tessara安装助手.exe") <(without_stamp "$program") \
    || fail "SOURCE_DATE_EPOCH changed more than the time stamp"

# The right password: the program and its copy, both signed, and nothing else.
TESSARA_SIGN_PASSWORD=right "$build_command" --sign "$work/signer.pfx" --channel 7 "${options[@]}" \
    >"$work/right.log" 2>&1 || { cat "$work/right.log"; fail "signing with the right password failed"; }
made=$(cd "$work/dist" && ls | sort | tr '\n' ' ')
[[ $made == "Tessara安装助手-7.exe Tessara安装助手.exe " ]] || fail "dist holds $made"
for signed in "$work/dist"/*.exe; do
    osslsigncode verify -in "$signed" -CAfile "$work/certificate.pem" >"$work/verify.log" 2>&1 \
        && grep -q 'Signature verification: ok' "$work/verify.log" || { cat "$work/verify.log"; fail "$signed is not signed"; }
done
echo "release test: a failed signing left nothing; built again, $(stat -c %s "$program") bytes the same; signed copies verify"
