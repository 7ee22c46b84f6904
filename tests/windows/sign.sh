#!/usr/bin/env bash
# tools/windows/sign with a throw-away code-signing certificate: the signed program verifies with
# osslsigncode against that certificate, keeps its resources, and a wrong password leaves the program
# unsigned and as it was.
#   tests/windows/sign.sh PROGRAM.exe WORK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sign=$here/../../tools/windows/sign
program=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
fail() { echo "sign test: $*" >&2; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Tessara throw-away signer/O=Orvane" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/key.pem" -out "$work/certificate.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/certificate.pem" -passout pass:'a pass; with $pecial "chars"' \
    -out "$work/signer.pfx"

cp "$program" "$work/unsigned.exe"
cp "$program" "$work/wrong.exe"
TESSARA_SIGN_PASSWORD=wrong "$sign" "$work/signer.pfx" "" "$work/wrong.exe" 2>"$work/wrong.log" \
    && fail "a wrong password signed the program"
cmp -s "$work/wrong.exe" "$work/unsigned.exe" || fail "a failed signing changed the program"
osslsigncode verify -in "$work/wrong.exe" >/dev/null 2>&1 && fail "the program was signed after all"

cp "$program" "$work/signed.exe"
TESSARA_SIGN_PASSWORD='a pass; with $pecial "chars"' "$sign" "$work/signer.pfx" "" "$work/signed.exe" >/dev/null
osslsigncode verify -in "$work/signed.exe" -CAfile "$work/certificate.pem" >"$work/verify.log" 2>&1 \
    || { cat "$work/verify.log"; fail "osslsigncode verify refused the signature"; }
grep -q 'Signature verification: ok' "$work/verify.log" || { cat "$work/verify.log"; fail "no verified signature"; }
grep -q 'Tessara throw-away signer' "$work/verify.log" || fail "the signature is not the throw-away certificate's"
# Signing adds a certificate table and nothing else: the icon, the version and the manifest stay.
"$here/peresources.py" "$work/signed.exe" "$here/../../res/windows/tessara.ico" "$TESSARA_VERSION_STAMP" >/dev/null \
    || fail "the signed program lost its resources"
echo "sign test: signed and verified $(basename "$program")"
