#!/usr/bin/env bash
# The running application's browser paths, measured on this machine:
#
#   GET /ping with wrk on loopback        goal >= 20,000 requests/s, 0 errors
#   native-messaging PING, process start
#   to reply (korvessa-host)              goal <= 30 ms (median of RUNS)
#   bridge peak memory while 8 signings
#   of 10 MiB documents are queued        goal <= 200 MiB (VmHWM)
#
#   bench/bridge_bench.sh [BUILD_DIR]
#
# BUILD_DIR holds src/runner/korvessa, src/app/korvessa-host and
# src/cli/korvessa-cli (default: build). Runs as a private user (HOME in a
# temporary folder, the simulated token) so it touches nothing of yours.
# Needs wrk (Debian package wrk) and curl.
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
runs=${RUNS:-20}
gui="$build_dir/src/runner/korvessa"
host="$build_dir/src/app/korvessa-host"
cli="$build_dir/src/cli/korvessa-cli"
for exe in "$gui" "$host" "$cli"; do
  [[ -x $exe ]] || { echo "missing $exe: build it first" >&2; exit 2; }
done
command -v wrk >/dev/null || { echo "wrk not installed (Debian package wrk)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvessa-bridge-bench.XXXXXX")
pid=""
cleanup() { [[ -n $pid ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/.config" XDG_DATA_HOME="$work/.local/share" \
       XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen KORVESSA_BRIDGE_PORT=0
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
support="$XDG_DATA_HOME/com.velmora.korvessa"

# The simulated token (no driver adopted at the first start), and a path the
# host mode accepts: it loads no module for PING.
"$cli" config set pkcs11LibraryPath /usr/lib/softhsm/libsofthsm2.so >/dev/null
"$cli" config set providerType mock >/dev/null

# --- /ping throughput --------------------------------------------------------
"$gui" & pid=$!
for _ in $(seq 100); do
  port=$(sed -n 's/.*HTTP bridge listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$support/http_bridge.log" 2>/dev/null | tail -1 || true)
  [[ -n ${port:-} ]] && break
  sleep 0.1
done
[[ -n ${port:-} ]] || { echo "the bridge did not start" >&2; exit 1; }
echo "== GET /ping, wrk -t2 -c64 -d10s (goal >= 20000 req/s, 0 errors)"
wrk -t2 -c64 -d10s "http://127.0.0.1:$port/ping" | sed -n '/Requests\/sec\|Socket errors\|Non-2xx\|requests in/p'

# --- memory with 8 queued 10 MiB signings ------------------------------------
echo "== peak memory, 8 concurrent 10 MiB CAdES signings (goal <= 200 MiB)"
head -c $((10 * 1024 * 1024)) /dev/urandom > "$work/doc.bin"
{ printf '{"fileName":"doc.bin","pin":"1234","type":0,"fileBase64":"'; base64 -w0 "$work/doc.bin"; printf '"}'; } > "$work/body.json"
for i in $(seq 8); do
  curl -s -o "$work/reply$i.json" -w "%{http_code}\n" -H 'Content-Type: application/json' \
       --data-binary "@$work/body.json" "http://127.0.0.1:$port/sign" > "$work/code$i" &
done
wait $(jobs -p | grep -v "^$pid\$") 2>/dev/null || true
ok=$(grep -l '"success":true' "$work"/reply*.json 2>/dev/null | wc -l)
echo "signings that succeeded: $ok of 8"
grep VmHWM "/proc/$pid/status"
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

# --- native-messaging PING, start to reply -----------------------------------
echo "== korvessa-host PING, process start to reply, median of $runs (goal <= 30 ms)"
/usr/bin/python3 - "$host" "$runs" <<'PY'
import json, struct, subprocess, sys, time, statistics
host, runs = sys.argv[1], int(sys.argv[2])
request = json.dumps({"type": "PING", "requestId": "b"}).encode()
frame = struct.pack("=I", len(request)) + request
times = []
for _ in range(runs):
    start = time.perf_counter()
    p = subprocess.Popen([host, "chrome-extension://kbpgmfnlcjdhhaebkhgpmldoefhjnbcg/"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p.stdin.write(frame); p.stdin.flush()
    length = struct.unpack("=I", p.stdout.read(4))[0]
    reply = p.stdout.read(length)
    times.append((time.perf_counter() - start) * 1000)
    p.stdin.close(); p.wait()
    assert b"pong" in reply, reply
print(f"median {statistics.median(times):.1f} ms, min {min(times):.1f} ms, max {max(times):.1f} ms")
PY
