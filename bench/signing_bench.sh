#!/usr/bin/env bash
# Signing a large document with a SoftHSM2 key through korvessa-cli, side by
# side in one run on the same file, against what the work costs at least:
#
#   CAdES  vs  openssl dgst -sha256          goal <= 1.3x (read and hash once)
#   CAdES  vs  openssl cms -sign (file key)  goal <= 1.0x
#   PAdES  vs  cp + openssl dgst -sha256     goal <= 1.5x (copy and hash once)
#   peak resident memory of each signing     goal < 64 MiB
#
#   bench/signing_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR holds src/cli/korvessa-cli (default: build). SIZE_MIB defaults to
# 1024; the document is a valid PDF whose one image stream is that much
# random data, so the same file serves CAdES and PAdES. Needs about three
# times SIZE_MIB free in ${TMPDIR:-/tmp}. The timings are hyperfine medians
# when hyperfine is installed (Debian package hyperfine), else the best of
# RUNS plain runs (default 5); the file is in the page cache for all of them.
# The signatures are level B: a timestamp is a network round trip that does
# not grow with the document.
set -euo pipefail

build_dir=${1:-build}
size_mib=${2:-1024}
runs=${RUNS:-5}
cli="$build_dir/src/cli/korvessa-cli"
module=${SOFTHSM_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
here=$(cd "$(dirname "$0")" && pwd)
provision="$here/../tests/fixtures/softhsm/provision.sh"

[[ -x $cli ]] || { echo "missing $cli: build the target korvessa-cli" >&2; exit 2; }
[[ -f $module ]] || { echo "missing $module (Debian package softhsm2)" >&2; exit 2; }
for tool in openssl softhsm2-util pkcs11-tool /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/signing-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/doc" "$work/home" "$work/out"
big="$work/doc/big.pdf"

# The token: RSA-2048 key and certificate under CKA_ID 01; the same key and
# certificate as files for openssl cms -sign.
SOFTHSM_MODULE="$module" sh "$provision" "$work/hsm" >/dev/null
export SOFTHSM2_CONF="$work/hsm/softhsm2.conf"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export KORVESSA_PIN=1234
token=$("$cli" tokens --module "$module" --json 2>/dev/null |
  /usr/bin/python3 -c 'import json,sys; print([t["id"] for t in json.load(sys.stdin) if t["label"] == "Korvessa Test"][0])')

/usr/bin/python3 "$here/make_big_pdf.py" "$big" "$size_mib"
cat "$big" >/dev/null  # into the page cache, as a document just opened would be

sign() {  # FORMAT
  "$cli" sign "$big" --format "$1" --module "$module" --token "$token" --cert 01 >/dev/null 2>&1
}
clean_outputs() { find "$work/doc" -type f ! -name big.pdf -delete; }
export -f sign clean_outputs
export cli big module token work

# The commands compared, by name.
declare -A command=(
  [dgst]="openssl dgst -sha256 '$big' >/dev/null"
  [cms]="openssl cms -sign -binary -md sha256 -in '$big' -signer '$work/hsm/rsa.pem' -inkey '$work/hsm/rsa.key' -outform DER -out '$work/out/openssl.p7s'"
  [cades]="sign cades"
  [cpdgst]="cp '$big' '$work/out/copy.pdf' && openssl dgst -sha256 '$big' >/dev/null"
  [pades]="sign pades"
)
order=(dgst cms cades cpdgst pades)

sign cades && sign pades || { echo "korvessa-cli could not sign; see: $cli sign --help" >&2; exit 1; }
clean_outputs

declare -A seconds
if command -v hyperfine >/dev/null; then
  method="hyperfine median of $runs runs"
  args=()
  for name in "${order[@]}"; do args+=(-n "$name" "${command[$name]}"); done
  hyperfine --style none --warmup 1 --runs "$runs" --prepare clean_outputs --shell bash \
    --export-json "$work/hyperfine.json" "${args[@]}" >/dev/null
  while read -r name value; do seconds[$name]=$value; done < <(/usr/bin/python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["median"])' "$work/hyperfine.json")
else
  method="best of $runs runs (hyperfine not installed)"
  for name in "${order[@]}"; do
    best=""
    for ((i = 0; i < runs; i++)); do
      clean_outputs
      t0=$(date +%s.%N)
      bash -c "${command[$name]}"
      t1=$(date +%s.%N)
      best=$(/usr/bin/python3 -c "import sys; t = $t1 - $t0; print(t if '$best' == '' else min(t, float('$best')))")
    done
    seconds[$name]=$best
  done
fi

peak_rss_kib() {  # FORMAT
  clean_outputs
  /usr/bin/time -v -o "$work/time.txt" "$cli" sign "$big" --format "$1" --module "$module" --token "$token" \
    --cert 01 >/dev/null 2>&1
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt"
}
rss_cades=$(peak_rss_kib cades)
rss_pades=$(peak_rss_kib pades)

/usr/bin/python3 - "$size_mib" "$method" "${seconds[dgst]}" "${seconds[cms]}" "${seconds[cades]}" \
  "${seconds[cpdgst]}" "${seconds[pades]}" "$rss_cades" "$rss_pades" <<'PY'
import sys
mib, method = int(sys.argv[1]), sys.argv[2]
dgst, cms, cades, cpdgst, pades = map(float, sys.argv[3:8])
rss_cades, rss_pades = (int(v) / 1024 for v in sys.argv[8:10])
def verdict(ok): return "ok" if ok else "MISSED"
print(f"input: {mib} MiB PDF, SoftHSM2 RSA-2048 key, SHA-256; {method}")
print(f"  openssl dgst -sha256             {dgst:8.3f} s")
print(f"  openssl cms -sign (file key)     {cms:8.3f} s")
print(f"  korvessa-cli sign --format cades {cades:8.3f} s")
print(f"  cp + openssl dgst -sha256        {cpdgst:8.3f} s")
print(f"  korvessa-cli sign --format pades {pades:8.3f} s")
print(f"CAdES / openssl dgst      {cades / dgst:5.2f}  (goal <= 1.3)  {verdict(cades <= 1.3 * dgst)}")
print(f"CAdES / openssl cms -sign {cades / cms:5.2f}  (goal <= 1.0)  {verdict(cades <= cms)}")
print(f"PAdES / (cp + dgst)       {pades / cpdgst:5.2f}  (goal <= 1.5)  {verdict(pades <= 1.5 * cpdgst)}")
print(f"peak RSS CAdES {rss_cades:6.1f} MiB, PAdES {rss_pades:6.1f} MiB  (goal < 64)  "
      f"{verdict(max(rss_cades, rss_pades) < 64)}")
PY
