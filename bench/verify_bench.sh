#!/usr/bin/env bash
# Whole verifications by `korvessa-cli verify` beside the independent tools,
# on the same files, with wall time and peak resident memory of each:
#   CAdES  detached signature of a SIZE_MIB document   vs  openssl cms -verify
#          (goal: no slower; memory under 64 MiB)
#   PAdES  the same document signed as a PDF           vs  openssl dgst -sha256
#          (goal: within 1.3 times the read-and-hash time; memory under 64 MiB)
#   XAdES  enveloping signature of an XADES_MIB file   vs  xmlsec1 --verify
#          (goal: no more time or memory)
#
#   bench/verify_bench.sh [BUILD_DIR] [SIZE_MIB] [XADES_MIB]
#
# BUILD_DIR holds src/cli/korvessa-cli (default build); SIZE_MIB defaults to
# 1024 and XADES_MIB to 50. Needs about twice SIZE_MIB of free space in
# ${TMPDIR:-/tmp}. korvessa-cli signs everything with a SoftHSM2 token; the
# signer's certificate names an OCSP responder at 127.0.0.1 (openssl ocsp per
# request behind bench/loopback_responder.py, bound to 127.0.0.1 only; the
# throw-away PKI of tests/fixtures/revocation), so every verification by
# korvessa-cli also asks it, as it would ask a CA's. The CA is the one trust anchor (--trusted). Each step runs RUNS times
# (default 3), alternating, on files already in the page cache; the best
# wall time and the highest peak memory of each are reported.
set -euo pipefail

build_dir=${1:-build}
size_mib=${2:-1024}
xades_mib=${3:-50}
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
cli="$build_dir/src/cli/korvessa-cli"
module=${SOFTHSM_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
[[ -x $cli ]] || { echo "missing $cli: build the target korvessa-cli" >&2; exit 2; }
[[ -f $module ]] || { echo "missing $module (Debian package softhsm2)" >&2; exit 2; }
for t in openssl xmlsec1 softhsm2-util pkcs11-tool /usr/bin/time /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 2; }
done
cli=$(cd "$(dirname "$cli")" && pwd)/korvessa-cli

# shellcheck source=bench/lib.sh
source "$here/lib.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/verify-bench-XXXXXX")
bench_responder=""
cleanup() {
  [[ -n $bench_responder ]] && kill "$bench_responder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# ---- PKI with a local OCSP responder, the signer's key on a SoftHSM2 token --------
pki=$work/pki
bench_revocation_pki "$pki" "$work/ocsp.log"
mkdir "$work/trusted"
cp "$pki/ca.pem" "$work/trusted/ca.crt"
bench_token "$work" "Verify Bench" "$pki/leaf.key" "$pki/leaf-good.pem" "$module"

bench_cli_user "$work" "$cli" "$module" "Verify Bench"
token=$bench_token_id
sign() {  # file format: prints the path written
  "$cli" sign "$1" --format "$2" --token "$token" --cert 01 --module "$module" 2>"$work/sign.log" | head -1
}

# ---- the documents ----------------------------------------------------------------
# A valid one-page PDF whose image stream holds SIZE_MIB of random bytes
# (compressed content looks like this), with a classic xref.
docs=$work/docs
mkdir "$docs"
/usr/bin/python3 "$here/make_big_pdf.py" "$docs/document.pdf" "$size_mib"
head -c $((xades_mib * 1024 * 1024)) /dev/urandom >"$docs/content.bin"

cades=$(sign "$docs/document.pdf" cades) || { cat "$work/sign.log" >&2; exit 1; }
pades=$(sign "$docs/document.pdf" pades) || { cat "$work/sign.log" >&2; exit 1; }
xades=$(sign "$docs/content.bin" xades) || { cat "$work/sign.log" >&2; exit 1; }
rm "$docs/content.bin"

# ---- measurements -----------------------------------------------------------------
declare -A wall rss
measure() {  # key command...: best wall time and highest peak RSS over the runs
  local key=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>&1 || {
    echo "$key failed:" >&2
    cat "$work/out" >&2
    exit 1
  }
  read -r w m <"$work/time"
  if [[ -z ${wall[$key]:-} ]] || awk -v a="$w" -v b="${wall[$key]}" 'BEGIN { exit !(a < b) }'; then wall[$key]=$w; fi
  if ((m > ${rss[$key]:-0})); then rss[$key]=$m; fi
  cp "$work/out" "$work/out.$key"
}

cat "$docs"/* >/dev/null  # into the page cache, as a document just opened would be
for ((i = 0; i < runs; i++)); do
  measure cades_ours "$cli" verify "$cades" --trusted "$work/trusted"
  measure cades_openssl openssl cms -verify -binary -inform DER -in "$cades" -content "$docs/document.pdf" \
    -CAfile "$pki/ca.pem" -out /dev/null
  measure pades_ours "$cli" verify "$pades" --trusted "$work/trusted"
  measure pades_dgst openssl dgst -sha256 "$pades"
  measure xades_ours "$cli" verify "$xades" --trusted "$work/trusted"
  measure xades_xmlsec xmlsec1 --verify --trusted-pem "$pki/ca.pem" \
    --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties "$xades"
done

ocsp_requests=$(grep -c "OCSP request" "$work/ocsp.log" || true)
line() {  # label key
  awk -v l="$1" -v w="${wall[$2]}" -v m="${rss[$2]}" 'BEGIN { printf "  %-26s %7.2f s   peak RSS %7.1f MiB\n", l, w, m / 1024 }'
}
ratio() { awk -v a="${wall[$1]}" -v b="${wall[$2]}" 'BEGIN { printf "%.2f", a / b }'; }

echo "CPUs: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg); best of $runs runs"
echo "revocation: OCSP responder at 127.0.0.1:$bench_responder_port, $ocsp_requests requests answered"
echo
echo "CAdES, detached signature of a $size_mib MiB document  ($(head -1 "$work/out.cades_ours"))"
line "korvessa-cli verify" cades_ours
line "openssl cms -verify" cades_openssl
echo "  ratio $(ratio cades_ours cades_openssl) (goal <= 1.00; memory < 64 MiB)"
echo "PAdES, $size_mib MiB PDF  ($(head -1 "$work/out.pades_ours"))"
line "korvessa-cli verify" pades_ours
line "openssl dgst -sha256" pades_dgst
echo "  ratio $(ratio pades_ours pades_dgst) (goal <= 1.30; memory < 64 MiB)"
echo "XAdES, enveloping signature of $xades_mib MiB, $(($(stat -c %s "$xades") / 1048576)) MiB of XML  ($(head -1 "$work/out.xades_ours"))"
line "korvessa-cli verify" xades_ours
line "xmlsec1 --verify" xades_xmlsec
echo "  ratio $(ratio xades_ours xades_xmlsec) (goal <= 1.00, and no more memory)"
