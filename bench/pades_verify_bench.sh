#!/usr/bin/env bash
# PAdES verification of a large signed PDF against hashing it once: prints the
# wall-time ratio  verify / openssl dgst -sha256  on the same file and the
# peak resident memory of the verification.
#
#   bench/pades_verify_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR holds bench/pades_verify (configure with -DKORVESSA_BUILD_BENCH=ON
# and build the target pades_verify); default build. SIZE_MIB defaults to
# 1024. Needs about twice SIZE_MIB of free space in ${TMPDIR:-/tmp}. The PDF
# is signed by PadesHelper with a fresh RSA key. Each step runs RUNS times
# (default 5), alternating, on a file already in the page cache; the best
# time of each is compared, which filters out the moments another process
# held the processors. When BUILD_DIR also holds src/cli/korvessa-cli, the
# whole verification (`korvessa-cli verify --trusted` with the signer as the
# anchor: CMS, chain, revocation, coverage) is timed the same way.
# PDFSIG=1 also times `pdfsig -nocert` once.
set -euo pipefail

build_dir=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
size_mib=${2:-1024}
runs=${RUNS:-5}
tool="$build_dir/bench/pades_verify"
cli="$build_dir/src/cli/korvessa-cli"
[[ -x $tool ]] || { echo "missing $tool: build the target pades_verify with -DKORVESSA_BUILD_BENCH=ON" >&2; exit 2; }
for t in openssl /usr/bin/time /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pades-verify-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
big="$work/big.pdf"
signed="$work/signed.pdf"

# A valid one-page PDF whose fourth object is a stream of SIZE_MIB of random
# bytes (compressed content looks like this), with a classic xref.
/usr/bin/python3 "$here/make_big_pdf.py" "$big" "$size_mib"
# OBJECT_STREAMS=1: as Word and qpdf write documents, the catalog and the
# page tree only inside an object stream, indexed by a cross-reference stream.
if [[ ${OBJECT_STREAMS:-0} == 1 ]]; then
  command -v qpdf >/dev/null || { echo "missing qpdf" >&2; exit 2; }
  qpdf --object-streams=generate "$big" "$big.objs" && mv "$big.objs" "$big"
fi

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -outform DER -out "$work/cert.der" \
  -subj '/CN=Bench Signer' -days 2 2>/dev/null
"$tool" sign "$big" "$signed" "$work/key.pem" "$work/cert.der"
rm -f "$big"
mkdir "$work/trust"
openssl x509 -inform DER -in "$work/cert.der" -out "$work/trust/signer.crt"
"$tool" verify "$signed" 2>/dev/null || { echo "the signed PDF does not verify" >&2; exit 1; }

# Into the page cache, as a document just opened would be.
sync
cat "$signed" >/dev/null

seconds() { date +%s.%N; }
best() { /usr/bin/python3 -c 'import sys; print(min(float(x) for x in sys.argv[1:]))' "$@"; }

baseline=()
ours=()
full=()
rss_kib=0
full_rss_kib=0
for ((i = 0; i < runs; i++)); do
  t0=$(seconds)
  openssl dgst -sha256 "$signed" >/dev/null
  t1=$(seconds)
  baseline+=("$(/usr/bin/python3 -c "print($t1 - $t0)")")

  t0=$(seconds)
  /usr/bin/time -v -o "$work/time.txt" "$tool" verify "$signed" >"$work/verdict.txt" 2>>"$work/phases.txt"
  t1=$(seconds)
  ours+=("$(/usr/bin/python3 -c "print($t1 - $t0)")")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  ((rss > rss_kib)) && rss_kib=$rss

  if [[ -x $cli ]]; then
    t0=$(seconds)
    /usr/bin/time -v -o "$work/time.txt" "$cli" verify "$signed" --trusted "$work/trust" >"$work/cli.txt" 2>&1 || true
    t1=$(seconds)
    full+=("$(/usr/bin/python3 -c "print($t1 - $t0)")")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    ((rss > full_rss_kib)) && full_rss_kib=$rss
  fi
done

pdfsig_s=""
if [[ ${PDFSIG:-0} == 1 ]] && command -v pdfsig >/dev/null; then
  t0=$(seconds)
  pdfsig -nocert "$signed" >/dev/null 2>&1 || true
  t1=$(seconds)
  pdfsig_s=$(/usr/bin/python3 -c "print($t1 - $t0)")
fi

b=$(best "${baseline[@]}")
o=$(best "${ours[@]}")
f=""
((${#full[@]} > 0)) && f=$(best "${full[@]}")
echo "verdict: $(cat "$work/verdict.txt")"
echo "phases of the fastest run: $(sort -t' ' -k8 -n "$work/phases.txt" | head -1)"
[[ -s $work/cli.txt ]] && echo "korvessa-cli: $(head -3 "$work/cli.txt" | tr '\n' ' ')"
/usr/bin/python3 - "$size_mib" "$b" "$o" "$rss_kib" "$pdfsig_s" "$f" "$full_rss_kib" <<'PY'
import sys
mib, base, ours, rss = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"input: {mib} MiB signed PDF")
print(f"openssl dgst -sha256: {base:.3f} s")
print(f"PAdES verify (locate, hash both ranges, check CMS): {ours:.3f} s")
print(f"ratio: {ours / base:.2f} (goal <= 1.3)")
print(f"peak RSS: {rss / 1024:.1f} MiB (goal < 64)")
if sys.argv[6]:
    full, full_rss = float(sys.argv[6]), int(sys.argv[7])
    print(f"korvessa-cli verify: {full:.3f} s, ratio {full / base:.2f}, peak RSS {full_rss / 1024:.1f} MiB")
if sys.argv[5]:
    print(f"pdfsig -nocert: {float(sys.argv[5]):.3f} s (ratio {float(sys.argv[5]) / base:.2f})")
PY
