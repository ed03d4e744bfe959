#!/bin/sh
# Seed corpus for fuzz/cms_parser_fuzzer: real CMS SignedData made by
# `openssl cms -sign`, so that the fuzzer starts inside the grammar (signed
# attributes, ESS signing-certificate, subjectKeyIdentifier signers,
# RSASSA-PSS parameters, several SignerInfos, BER indefinite lengths) instead
# of from nothing.
#
# One part of fuzz/make_seeds.sh (FUZZ_BUILD_DIR OUT_DIR, as every part; the
# build is not needed here). Writes OUT_DIR/cms_parser/*.p7s (DER, a few KiB
# each) and nothing else; the keys live in a temporary folder that is removed
# on exit.
set -eu

out=${2:?usage: cms.sh FUZZ_BUILD_DIR OUT_DIR}/cms_parser
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/cms-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

printf 'Korvessa CMS fuzz seed content\n' > content.bin
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 30 \
    -subj "/C=TR/O=Korvessa Fuzz/CN=Korvessa Fuzz CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
printf 'keyUsage=critical,digitalSignature,nonRepudiation\n' > signer.ext
serial=40
for spec in rsa:RSA:rsa_keygen_bits:2048 p256:EC:ec_paramgen_curve:P-256 p384:EC:ec_paramgen_curve:P-384; do
    name=${spec%%:*}
    rest=${spec#*:}
    openssl genpkey -algorithm "${rest%%:*}" -pkeyopt "${rest#*:}" -out "$name.key" 2>/dev/null
    openssl req -new -key "$name.key" -subj "/C=TR/O=Korvessa Fuzz/CN=Fuzz Signer $name" -out "$name.csr" 2>/dev/null
    serial=$((serial + 1))
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -set_serial "$serial" -days 30 \
        -extfile signer.ext -out "$name.pem" 2>/dev/null
done

# sign NAME SIGNER [OPTIONS...]: a detached DER SignedData over content.bin.
sign() {
    seed=$1
    key=$2
    shift 2
    openssl cms -sign -binary -in content.bin -signer "$key.pem" -inkey "$key.key" -outform DER \
        -out "$out/$seed.p7s" "$@"
}

sign rsa-sha256 rsa -certfile ca.pem
sign p256-sha384 p256 -md sha384
sign p384-sha512-cades p384 -md sha512 -cades -certfile ca.pem
sign rsa-cades rsa -cades
sign rsa-keyid rsa -keyid -cades
sign p256-noattr p256 -noattr
sign rsa-nocerts rsa -nocerts
sign rsa-pss-sha256 rsa -keyopt rsa_padding_mode:pss -md sha256
sign rsa-pss-sha512-salt0 rsa -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:0 -md sha512
sign rsa-pss-mgf1-sha384 rsa -keyopt rsa_padding_mode:pss -keyopt rsa_mgf1_md:sha384 -md sha256 -keyid
sign rsa-stream rsa -stream -nodetach
openssl cms -sign -binary -in content.bin -signer rsa.pem -inkey rsa.key -signer p256.pem -inkey p256.key \
    -cades -certfile ca.pem -outform DER -out "$out/two-signers.p7s"
