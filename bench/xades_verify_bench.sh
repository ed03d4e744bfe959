#!/usr/bin/env bash
# XAdES verification of a large enveloping signature against
# `xmlsec1 --verify` on the same file: best wall time, CPU time and peak
# resident memory of each, from /usr/bin/time.
#
#   bench/xades_verify_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR holds bench/xades_verify (configure with -DKORVESSA_BUILD_BENCH=ON
# and build the target xades_verify); default build. SIZE_MIB (default 50) is
# the size of the signed content; the XML holds it in Base64, a third more.
# Each step runs RUNS times (default 3) on a file already in the page cache.
# "ours (file)" is XadesVerifier::verifyFile; "ours (text)" reads the file
# into memory first and calls verify, as a caller holding the text does.
set -euo pipefail

build_dir=${1:-build}
size_mib=${2:-50}
runs=${RUNS:-3}
driver="$build_dir/bench/xades_verify"
[[ -x $driver ]] || { echo "missing $driver: build the target xades_verify with -DKORVESSA_BUILD_BENCH=ON" >&2; exit 2; }
for tool in openssl xmlsec1 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/xades-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=XAdES bench" 2>/dev/null
openssl x509 -in "$work/cert.pem" -outform DER -out "$work/cert.der"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/content.bin"
"$driver" sign "$work/content.bin" "$work/key.pem" "$work/cert.der" "$work/signature.xml"
rm "$work/content.bin"
cat "$work/signature.xml" > /dev/null  # into the page cache
echo "signature: $(stat -c %s "$work/signature.xml") bytes of XML for $size_mib MiB of content"

measure() {  # label command...
  local label=$1 best_wall="" best_cpu="" peak=0
  shift
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -o "$work/time" -f "%e %U %S %M" "$@" > "$work/out" 2>&1 || {
      echo "$label failed:" >&2
      cat "$work/out" >&2
      exit 1
    }
    read -r wall user sys rss < "$work/time"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    if [[ -z $best_wall ]] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then best_wall=$wall; fi
    if [[ -z $best_cpu ]] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then best_cpu=$cpu; fi
    ((rss > peak)) && peak=$rss
  done
  printf '%-14s wall %6.2f s   cpu %6.2f s   peak RSS %6.1f MB\n' "$label" "$best_wall" "$best_cpu" \
    "$(awk -v k="$peak" 'BEGIN { print k * 1024 / 1e6 }')"
}

measure "xmlsec1" xmlsec1 --verify --trusted-pem "$work/cert.pem" \
  --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties "$work/signature.xml"
measure "ours (file)" "$driver" verify "$work/signature.xml"
measure "ours (text)" "$driver" verify-text "$work/signature.xml"
