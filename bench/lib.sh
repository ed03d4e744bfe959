# Shared by the benchmark scripts (bash; source it). One comparison: a
# baseline made of standard tools against our tool, each timed RUNS times in
# alternating order (whichever step follows the removal of the other's large
# output tends to pay for it). The best wall time of each is kept, which
# filters out the moments another process held the processors, and our
# tool's peak resident memory is read from /usr/bin/time.
#
#   bench_compare RUNS WORK_DIR BASELINE_FN BASELINE_OUTPUT OUR_FN OUR_OUTPUT
#
# Each function runs one step; OUR_FN starts our tool through bench_measured.
# The outputs are removed after each step, outside the timing. Sets
# BENCH_BASELINE_S and BENCH_OURS_S (best seconds) and BENCH_RSS_KIB.

# The preamble of a benchmark script:
#
#   bench_setup NAME TARGET BUILD_DIR [TOOL...]
#
# TARGET is the driver under BUILD_DIR/bench (configure with
# -DKORVESSA_BUILD_BENCH=ON and build it); each TOOL must be on the PATH.
# Sets bench_target (the driver) and bench_work (a fresh folder under
# ${TMPDIR:-/tmp} named after NAME, removed on exit); exits 2 when something
# is missing.
bench_setup() {
  local name=$1 target=$2 build_dir=$3 tool
  shift 3
  bench_target="$build_dir/bench/$target"
  [[ -x $bench_target ]] || { echo "missing $bench_target: build the target $target with -DKORVESSA_BUILD_BENCH=ON" >&2; exit 2; }
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
  done
  bench_work=$(mktemp -d "${TMPDIR:-/tmp}/$name-bench-XXXXXX")
  trap 'rm -rf "$bench_work"' EXIT
}

bench_best() { /usr/bin/python3 -c 'import sys; print(min(float(x) for x in sys.argv[1:]))' "$@"; }

# Runs a command under /usr/bin/time so that its peak memory is recorded.
bench_measured() { /usr/bin/time -v -o "$_bench_work/time.txt" "$@"; }

# FUNCTION OUTPUT: the seconds the function took.
_bench_time() {
  local t0 t1
  t0=$(date +%s.%N)
  "$1"
  t1=$(date +%s.%N)
  rm -f "$2"
  /usr/bin/python3 -c "print($t1 - $t0)"
}

_bench_ours() {
  local rss
  _bench_our_times+=("$(_bench_time "$_bench_our_fn" "$_bench_our_out")")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$_bench_work/time.txt")
  ((rss > BENCH_RSS_KIB)) && BENCH_RSS_KIB=$rss
  return 0
}

_bench_baseline() { _bench_base_times+=("$(_bench_time "$_bench_base_fn" "$_bench_base_out")"); }

bench_compare() {
  local runs=$1 i
  _bench_work=$2 _bench_base_fn=$3 _bench_base_out=$4 _bench_our_fn=$5 _bench_our_out=$6
  _bench_base_times=() _bench_our_times=()
  BENCH_RSS_KIB=0
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then _bench_baseline; _bench_ours; else _bench_ours; _bench_baseline; fi
  done
  BENCH_BASELINE_S=$(bench_best "${_bench_base_times[@]}")
  BENCH_OURS_S=$(bench_best "${_bench_our_times[@]}")
}

# The throw-away PKI of tests/fixtures/revocation in DIR, its OCSP responder
# listening on a free loopback port (bench/loopback_responder.py, answers
# logged to LOG). Sets bench_responder (the responder's pid, for the
# caller's cleanup) and bench_responder_port.
#
#   bench_revocation_pki DIR LOG
bench_revocation_pki() {
  local dir=$1 log=$2 here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  bench_responder_port=$(bench_free_port)
  sh "$here/../tests/fixtures/revocation/make_pki.sh" "$dir" "$bench_responder_port" >"$dir.log" 2>&1
  /usr/bin/python3 "$here/loopback_responder.py" ocsp "$bench_responder_port" "$dir/index.txt" "$dir/ca.pem" \
    "$dir/ca.key" "$log" &
  bench_responder=$!
}

bench_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A SoftHSM2 token in WORK/tokens (SOFTHSM2_CONF is exported) labelled
# LABEL, holding KEY_PEM and CERT_PEM under id 01 (user PIN 1234).
#
#   bench_token WORK LABEL KEY_PEM CERT_PEM MODULE
bench_token() {
  local work=$1 label=$2 key=$3 cert=$4 module=$5
  export SOFTHSM2_CONF=$work/softhsm2.conf
  mkdir -p "$work/tokens"
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" >"$SOFTHSM2_CONF"
  softhsm2-util --init-token --free --label "$label" --so-pin 12345678 --pin 1234 >/dev/null
  openssl pkcs8 -topk8 -nocrypt -in "$key" -out "$work/token-key.p8"
  openssl x509 -in "$cert" -outform DER -out "$work/token-cert.der"
  softhsm2-util --import "$work/token-key.p8" --token "$label" --id 01 --label signer --pin 1234 >/dev/null
  pkcs11-tool --module "$module" --token-label "$label" --login --pin 1234 --write-object "$work/token-cert.der" \
    --type cert --id 01 --label signer >/dev/null 2>&1
}

# korvessa-cli as a fresh user of WORK/home (settings, logs and downloads
# there, the token PIN in the environment, no proxy), and the id the CLI
# gives the token labelled LABEL in bench_token_id.
#
#   bench_cli_user WORK CLI MODULE LABEL
bench_cli_user() {
  local work=$1 cli=$2 module=$3 label=$4
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
  export KORVESSA_PIN=1234 no_proxy='*' NO_PROXY='*'
  unset KORVESSA_TSA_PASSWORD http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
  mkdir -p "$HOME"
  bench_token_id=$("$cli" tokens --json --module "$module" 2>/dev/null |
    /usr/bin/python3 -c 'import json, sys; print(next(t["id"] for t in json.load(sys.stdin) if t["label"] == sys.argv[1]))' \
      "$label")
}
