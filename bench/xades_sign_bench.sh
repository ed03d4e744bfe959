#!/usr/bin/env bash
# Enveloping XAdES signing of a large document against Base64-encoding it
# and hashing the Base64 once: prints the wall-time ratio
#   sign / (base64 + openssl dgst -sha256)
# and the peak resident memory of the signing.
#
#   bench/xades_sign_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR holds bench/xades_sign (configure with -DKORVESSA_BUILD_BENCH=ON
# and build the target xades_sign); default build. SIZE_MIB defaults to 1024.
# Needs about three times SIZE_MIB of free space in ${TMPDIR:-/tmp}. Each
# step runs RUNS times (default 3), in alternating order, on a file already
# in the page cache; the best time of each is compared.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_setup xades xades_sign "${1:-build}" openssl base64 /usr/bin/time /usr/bin/python3
sign=$bench_target work=$bench_work
size_mib=${2:-1024}
runs=${RUNS:-3}
big="$work/big.bin"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$big"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -outform DER -out "$work/cert.der" \
  -subj '/CN=XAdES Bench' -days 1 2>/dev/null
sync
cat "$big" >/dev/null

baseline() {
  base64 -w0 "$big" >"$work/big.b64"
  openssl dgst -sha256 "$work/big.b64" >/dev/null
}
ours() { bench_measured "$sign" "$big" "$work/out.xml" "$work/key.pem" "$work/cert.der" >/dev/null; }
bench_compare "$runs" "$work" baseline "$work/big.b64" ours "$work/out.xml"

/usr/bin/python3 - "$size_mib" "$BENCH_BASELINE_S" "$BENCH_OURS_S" "$BENCH_RSS_KIB" <<'PY'
import sys
mib, base, ours, rss = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"input: {mib} MiB document")
print(f"base64 + openssl dgst -sha256: {base:.3f} s")
print(f"XAdES signing (Base64, digest, output in one pass): {ours:.3f} s")
print(f"ratio: {ours / base:.2f} (goal <= 2)")
print(f"peak RSS: {rss / 1024:.1f} MiB (goal < 64)")
PY
