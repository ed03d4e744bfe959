#!/usr/bin/env bash
# PAdES preparation of a large PDF against the cost of copying it and hashing
# it once: prints the wall-time ratio  prepare / (cp + openssl dgst -sha256)
# and the peak resident memory of the preparation.
#
#   bench/pades_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR holds bench/pades_prepare (configure with -DKORVESSA_BUILD_BENCH=ON
# and build the target pades_prepare); default build. SIZE_MIB defaults to
# 1024. Needs about three times SIZE_MIB of free space in ${TMPDIR:-/tmp}.
# Each step runs RUNS times (default 5), in alternating order, on a file
# already in the page cache; the best time of each is compared, which filters
# out the moments another process held the processors.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_setup pades pades_prepare "${1:-build}" openssl /usr/bin/time /usr/bin/python3
prepare=$bench_target work=$bench_work
size_mib=${2:-1024}
runs=${RUNS:-5}
big="$work/big.pdf"

# A valid one-page PDF whose fourth object is a stream of SIZE_MIB of random
# bytes (compressed content looks like this), with a classic xref.
/usr/bin/python3 "$here/make_big_pdf.py" "$big" "$size_mib"
# OBJECT_STREAMS=1: as Word and qpdf write documents, the catalog and the
# page tree only inside an object stream, indexed by a cross-reference stream.
if [[ ${OBJECT_STREAMS:-0} == 1 ]]; then
  command -v qpdf >/dev/null || { echo "missing qpdf" >&2; exit 2; }
  qpdf --object-streams=generate "$big" "$big.objs" && mv "$big.objs" "$big"
fi

# Into the page cache, as a document just opened would be, and written back,
# so that no step pays for flushing another's output.
sync
cat "$big" >/dev/null

baseline() {
  cp "$big" "$work/copy.pdf"
  openssl dgst -sha256 "$big" >/dev/null
}
ours() { bench_measured "$prepare" "$big" "$work/out.pdf" sha256 >/dev/null; }
bench_compare "$runs" "$work" baseline "$work/copy.pdf" ours "$work/out.pdf"

/usr/bin/python3 - "$size_mib" "$BENCH_BASELINE_S" "$BENCH_OURS_S" "$BENCH_RSS_KIB" <<'PY'
import sys
mib, base, ours, rss = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"input: {mib} MiB PDF")
print(f"cp + openssl dgst -sha256: {base:.3f} s")
print(f"PAdES prepare (copy, hash, scan): {ours:.3f} s")
print(f"ratio: {ours / base:.2f} (goal <= 1.5)")
print(f"peak RSS: {rss / 1024:.1f} MiB (goal < 64)")
PY
