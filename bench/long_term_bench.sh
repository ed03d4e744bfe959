#!/usr/bin/env bash
# What long-term levels cost, through `korvessa-cli`:
#   signing  CAdES and PAdES at B, T, LT and LTA: wall time of each and the
#            OCSP and timestamp round trips it made (goal: LT and LTA add only
#            the revocation round trips and their timestamps to T)
#   extend   T -> LT and LT -> LTA on the signatures made at T
#   verify   a SIZE_MIB PDF signed twice and extended to LT (two signature
#            revisions and a document security store): wall time against
#            openssl dgst -sha256 of the file, peak memory (goal < 64 MiB), the
#            network requests made (goal: none, everything is in the file)
#            and, with strace on the PATH, the bytes read from the PDF in
#            units of its size (goal: about once per signature revision)
#
#   bench/long_term_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR holds src/cli/korvessa-cli (default build); SIZE_MIB defaults to
# 256 (the signed documents; needs about four times that in
# ${TMPDIR:-/tmp}). The PKI is the throw-away one of tests/fixtures/revocation
# with its OCSP responder, and the timestamp authority of tests/fixtures/net
# answered by `openssl ts -reply` (both bench/loopback_responder.py), on 127.0.0.1
# only; the signer's key sits on a SoftHSM2 token. Each step runs RUNS times
# (default 3); the best wall time and the highest peak memory are kept.
set -euo pipefail

build_dir=${1:-build}
size_mib=${2:-256}
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
cli="$build_dir/src/cli/korvessa-cli"
module=${SOFTHSM_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
[[ -x $cli ]] || { echo "missing $cli: build the target korvessa-cli" >&2; exit 2; }
[[ -f $module ]] || { echo "missing $module (Debian package softhsm2)" >&2; exit 2; }
for t in openssl softhsm2-util pkcs11-tool /usr/bin/time /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 2; }
done
cli=$(cd "$(dirname "$cli")" && pwd)/korvessa-cli

# shellcheck source=bench/lib.sh
source "$here/lib.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/long-term-bench-XXXXXX")
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# ---- PKI: the signer's CA with an OCSP responder, and a timestamp authority ------
pki=$work/pki
bench_revocation_pki "$pki" "$work/ocsp.log"
servers+=("$bench_responder")
tsa=$work/tsa
sh "$here/../tests/fixtures/net/make_pki.sh" "$tsa" >"$work/tsa-pki.log" 2>&1
tsa_port=$(bench_free_port)
/usr/bin/python3 "$here/loopback_responder.py" tsa "$tsa_port" "$tsa/tsa.cnf" tsa_config "$work/tsa.log" &
servers+=($!)
tsa_url="http://127.0.0.1:$tsa_port/"

# The anchors: --trusted for verify and extend, the assets folder for sign.
mkdir -p "$work/trusted" "$work/assets/certs"
cp "$pki/ca.pem" "$work/trusted/ca.crt"
cp "$tsa/tsa-ca.pem" "$work/trusted/tsa-ca.crt"
cp "$work/trusted/"* "$work/assets/certs/"
export KORVESSA_ASSETS_DIR=$work/assets

bench_token "$work" "Long Term Bench" "$pki/leaf.key" "$pki/leaf-good.pem" "$module"

bench_cli_user "$work" "$cli" "$module" "Long Term Bench"
token=$bench_token_id

docs=$work/docs
mkdir "$docs"
/usr/bin/python3 "$here/make_big_pdf.py" "$docs/document.pdf" "$size_mib"
cat "$docs/document.pdf" >/dev/null  # into the page cache, as a document just opened would be

# ---- measurements -----------------------------------------------------------------
count() { grep -c "$1" "$2" 2>/dev/null || true; }
declare -A wall rss ocsp stamps
measure() {  # key command...: best wall time, highest peak RSS, requests of the last run
  local key=$1 o0 t0 w m
  shift
  o0=$(count "OCSP request" "$work/ocsp.log")
  t0=$(count "Timestamp request" "$work/tsa.log")
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>&1 || {
    echo "$key failed:" >&2
    cat "$work/out" >&2
    exit 1
  }
  read -r w m <"$work/time"
  if [[ -z ${wall[$key]:-} ]] || awk -v a="$w" -v b="${wall[$key]}" 'BEGIN { exit !(a < b) }'; then wall[$key]=$w; fi
  if ((m > ${rss[$key]:-0})); then rss[$key]=$m; fi
  ocsp[$key]=$(($(count "OCSP request" "$work/ocsp.log") - o0))
  stamps[$key]=$(($(count "Timestamp request" "$work/tsa.log") - t0))
  cp "$work/out" "$work/out.$key"
}
sign_args() {  # output format level: the arguments of one signing
  args=(sign "$docs/document.pdf" --format "$2" --level "$3" --tsa "$tsa_url" --token "$token" --cert 01
    --module "$module" --output "$1" --force)
}
extend_args() {  # input output level
  args=(extend "$1" --level "$3" --tsa "$tsa_url" --trusted "$work/trusted" --output "$2" --force)
  [[ $1 == *.p7s ]] && args+=(--content "$docs/document.pdf")
  return 0
}

for ((i = 0; i < runs; i++)); do
  for format in cades pades; do
    ext=$([[ $format == cades ]] && echo p7s || echo pdf)
    for level in B T LT LTA; do
      sign_args "$work/$format-$level.$ext" "$format" "$level"
      measure "sign_${format}_$level" "$cli" "${args[@]}"
    done
    extend_args "$work/$format-T.$ext" "$work/$format-T-LT.$ext" LT
    measure "extend_${format}_T_LT" "$cli" "${args[@]}"
    extend_args "$work/$format-T-LT.$ext" "$work/$format-T-LTA.$ext" LTA
    measure "extend_${format}_LT_LTA" "$cli" "${args[@]}"
  done
done
rm -f "$work"/pades-*.pdf

# Two signatures and a store: the second signs the first's output.
"$cli" sign "$docs/document.pdf" --format pades --level T --tsa "$tsa_url" --token "$token" --cert 01 \
  --module "$module" --output "$work/once.pdf" >/dev/null
"$cli" sign "$work/once.pdf" --format pades --level T --tsa "$tsa_url" --token "$token" --cert 01 \
  --module "$module" --output "$work/twice.pdf" >/dev/null
rm -f "$work/once.pdf" "$docs/document.pdf"
"$cli" extend "$work/twice.pdf" --level LT --trusted "$work/trusted" --tsa "$tsa_url" >/dev/null
cat "$work/twice.pdf" >/dev/null
for ((i = 0; i < runs; i++)); do
  measure verify_two "$cli" verify "$work/twice.pdf" --trusted "$work/trusted"
  measure verify_dgst openssl dgst -sha256 "$work/twice.pdf"
done
passes=""
if command -v strace >/dev/null; then
  strace -f -y -e trace=read,pread64,readv,preadv -o "$work/strace.txt" \
    "$cli" verify "$work/twice.pdf" --trusted "$work/trusted" >/dev/null 2>&1 || true
  passes=$(/usr/bin/python3 - "$work/strace.txt" "$work/twice.pdf" <<'PY'
import os, re, sys
trace, pdf = sys.argv[1], os.path.realpath(sys.argv[2])
total = 0
for line in open(trace, errors="replace"):
    m = re.search(r"\((\d+)<([^>]*)>.*\)\s*=\s*(\d+)", line)
    if m and os.path.realpath(m.group(2)) == pdf:
        total += int(m.group(3))
print(f"{total / os.path.getsize(pdf):.2f}")
PY
)
fi

# ---- report -----------------------------------------------------------------------
row() {  # label key
  awk -v l="$1" -v w="${wall[$2]}" -v m="${rss[$2]}" -v o="${ocsp[$2]}" -v t="${stamps[$2]}" \
    'BEGIN { printf "  %-24s %7.2f s   peak RSS %6.1f MiB   OCSP %s, timestamps %s\n", l, w, m / 1024, o, t }'
}
echo "CPUs: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg); best of $runs runs; document $size_mib MiB"
for format in cades pades; do
  echo "${format^^} signing"
  for level in B T LT LTA; do row "sign --level $level" "sign_${format}_$level"; done
  awk -v lt="${wall[sign_${format}_LT]}" -v t="${wall[sign_${format}_T]}" \
    'BEGIN { printf "  LT adds %.2f s to T\n", lt - t }'
  echo "${format^^} extend"
  row "T -> LT" "extend_${format}_T_LT"
  row "LT -> LTA" "extend_${format}_LT_LTA"
done
size=$(stat -c %s "$work/twice.pdf")
echo "PAdES verify: $((size / 1048576)) MiB PDF, two signatures and a store  ($(head -1 "$work/out.verify_two"))"
row "korvessa-cli verify" verify_two
row "openssl dgst -sha256" verify_dgst
awk -v a="${wall[verify_two]}" -v b="${wall[verify_dgst]}" \
  'BEGIN { printf "  ratio %.2f to one read and hash of the file (goal: about 2, one per revision)\n", a / b }'
[[ -n $passes ]] && echo "  read from the PDF: $passes times its size (strace)"
echo "  memory goal: < 64 MiB; network goal: 0 requests"
