#!/bin/sh
# Seed corpora for the X.509 and revocation fuzzers: real certificates, OCSP
# answers and CRLs with GeneralizedTime, including the dates 0001-01-01 and
# 9999-12-31, so that a run starts where the parsers' interesting paths are
# instead of from nothing.
#
# One part of fuzz/make_seeds.sh (FUZZ_BUILD_DIR OUT_DIR, as every part).
#
# Writes OUT_DIR/x509_parser and OUT_DIR/revocation_checker. The revocation
# seeds come from the fuzzer itself (KORVESSA_FUZZ_WRITE_SEEDS): they must
# name its fixed CA and leaf for the OCSP CertID and the CRL entry to match.
set -eu
build=${1:?usage: certificates.sh FUZZ_BUILD_DIR OUT_DIR}
out=${2:?usage: certificates.sh FUZZ_BUILD_DIR OUT_DIR}
mkdir -p "$out/x509_parser" "$out/revocation_checker"
out=$(cd "$out" && pwd)

# The harness checks that its seeds reach the good and revoked answers.
KORVESSA_FUZZ_WRITE_SEEDS="$out/revocation_checker" "$build/fuzz/revocation_checker_fuzzer" >/dev/null 2>&1 ||
  { echo "revocation_checker_fuzzer could not write seeds that reach its answers" >&2; exit 1; }
# The harness's own CA and leaf, without the selector octet.
for name in ca leaf; do
  tail -c +2 "$out/revocation_checker/$name" > "$out/x509_parser/harness-$name.der"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > ca.cnf <<CNF
[ ca ]
default_ca = fuzz_ca
[ fuzz_ca ]
dir = $work
database = \$dir/index.txt
new_certs_dir = \$dir
serial = \$dir/serial
certificate = \$dir/ca.pem
private_key = \$dir/ca.key
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = supplied
organizationName = optional
CNF
: > index.txt
echo 1000 > serial

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -days 30 -sha256 \
  -subj "/C=TR/O=Korvessa Fuzz/CN=Fuzz Root CA" \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:1" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out ca.pem 2>/dev/null
openssl x509 -in ca.pem -outform DER -out "$out/x509_parser/rsa-root-utctime.der"

# issue NAME START END KEYSPEC EXTENSIONS
issue() {
  openssl req -new -newkey "$4" -nodes -keyout "$1.key" -subj "/CN=$1" -out "$1.csr" 2>/dev/null
  printf '%b\n' "$5" > "$1.ext"
  openssl ca -batch -config ca.cnf -notext -utf8 -in "$1.csr" -subj "$6" \
    -startdate "$2" -enddate "$3" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$out/x509_parser/$1.der"
}
endpoints="authorityInfoAccess=OCSP;URI:http://127.0.0.1:1/ocsp,caIssuers;URI:http://127.0.0.1:1/ca.cer\ncrlDistributionPoints=URI:http://127.0.0.1:1/ca.crl"
openssl ecparam -name prime256v1 -out p256.param
openssl ecparam -name secp521r1 -out p521.param
issue no-expiry 20260101000000Z 99991231235959Z ec:p256.param \
  "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n$endpoints" \
  "/CN=Şule Öztürk/O=Korvessa Fuzz"
issue year-one 00010101000000Z 20500101000000Z ec:p521.param \
  "keyUsage=critical,digitalSignature\nsubjectAltName=email:fuzz@example.com\n1.3.6.1.5.5.7.1.3=DER:3000" \
  "/CN=Year One/O=Korvessa Fuzz"
issue intermediate 20260101000000Z 20991231235959Z rsa:2048 \
  "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\nnameConstraints=critical,permitted;DNS:example.com" \
  "/CN=Fuzz Intermediate/O=Korvessa Fuzz"

# A GeneralizedTime CRL of the root listing one of the certificates.
openssl ca -batch -config ca.cnf -revoke year-one.pem -crl_reason keyCompromise 2>/dev/null
openssl ca -batch -config ca.cnf -gencrl -crl_lastupdate 20260101000000Z -crl_nextupdate 99991231235959Z \
  -out crl.pem 2>/dev/null
openssl crl -in crl.pem -outform DER -out crl.der
# Selector 0: the body the OCSP responder and the CRL server both answer.
{ printf '\000'; cat crl.der; } > "$out/revocation_checker/openssl-crl-other-ca"
echo "seeds: $(ls "$out/x509_parser" | wc -l) x509, $(ls "$out/revocation_checker" | wc -l) revocation"
