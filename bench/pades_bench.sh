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

build_dir=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
size_mib=${2:-1024}
runs=${RUNS:-5}
prepare="$build_dir/bench/pades_prepare"
[[ -x $prepare ]] || { echo "missing $prepare: build the target pades_prepare with -DKORVESSA_BUILD_BENCH=ON" >&2; exit 2; }
for tool in openssl /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pades-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
big="$work/big.pdf"

# A valid one-page PDF whose fourth object is a stream of SIZE_MIB of random
# bytes (compressed content looks like this), with a classic xref.
/usr/bin/python3 "$here/make_big_pdf.py" "$big" "$size_mib"

# Into the page cache, as a document just opened would be, and written back,
# so that no step pays for flushing another's output.
sync
cat "$big" >/dev/null

seconds() { date +%s.%N; }
best() { /usr/bin/python3 -c 'import sys; print(min(float(x) for x in sys.argv[1:]))' "$@"; }

baseline=()
ours=()
rss_kib=0
run_baseline() {
  local t0 t1
  t0=$(seconds)
  cp "$big" "$work/copy.pdf"
  openssl dgst -sha256 "$big" >/dev/null
  t1=$(seconds)
  rm -f "$work/copy.pdf"
  baseline+=("$(/usr/bin/python3 -c "print($t1 - $t0)")")
}
run_ours() {
  local t0 t1 rss
  t0=$(seconds)
  /usr/bin/time -v -o "$work/time.txt" "$prepare" "$big" "$work/out.pdf" sha256 >/dev/null
  t1=$(seconds)
  rm -f "$work/out.pdf"
  ours+=("$(/usr/bin/python3 -c "print($t1 - $t0)")")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  ((rss > rss_kib)) && rss_kib=$rss
  return 0
}
# The order alternates: whichever step follows the removal of the other's
# 1 GiB output tends to pay for it.
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then run_baseline; run_ours; else run_ours; run_baseline; fi
done

b=$(best "${baseline[@]}")
o=$(best "${ours[@]}")
/usr/bin/python3 - "$size_mib" "$b" "$o" "$rss_kib" <<'PY'
import sys
mib, base, ours, rss = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"input: {mib} MiB PDF")
print(f"cp + openssl dgst -sha256: {base:.3f} s")
print(f"PAdES prepare (copy, hash, scan): {ours:.3f} s")
print(f"ratio: {ours / base:.2f} (goal <= 1.5)")
print(f"peak RSS: {rss / 1024:.1f} MiB (goal < 64)")
PY
