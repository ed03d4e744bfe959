#!/usr/bin/env bash
# Goal: the GUI thread never stalls longer than 50 ms while a card is
# scanned, a PIN is checked and a 1 GiB file is signed. Runs the gui_stall
# driver (the main window shown, the work started through the screens'
# notifiers) once for a CAdES signature of SIZE_MIB of random bytes and once
# for a PAdES signature of a PDF of that size, and prints the longest gap of
# a 5 ms timer on the GUI thread for each phase.
#
#   bench/gui_stall_bench.sh [BUILD_DIR] [SIZE_MIB]
#
# BUILD_DIR holds bench/gui_stall (configure with -DKORVESSA_BUILD_BENCH=ON
# and the tests on, build the target gui_stall); default build. SIZE_MIB
# defaults to 1024; about three times it must be free in ${TMPDIR:-/tmp}.
# The token is SoftHSM2's test token (provisioned by the tests' script into
# the work folder) when softhsm2-util and pkcs11-tool are installed, else the
# mock token; MOCK=1 picks the mock token. Exits 3 when a phase is over 50 ms.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_setup gui-stall gui_stall "${1:-build}" /usr/bin/python3
size_mib=${2:-1024}
root=$(cd "$here/.." && pwd)

module=mock
if [[ ${MOCK:-0} != 1 ]] && command -v softhsm2-util >/dev/null && command -v pkcs11-tool >/dev/null; then
  for candidate in /usr/lib/softhsm/libsofthsm2.so /usr/lib/"$(uname -m)"-linux-gnu/softhsm/libsofthsm2.so \
    /usr/local/lib/softhsm/libsofthsm2.so; do
    [[ -f $candidate ]] && module=$candidate && break
  done
fi
if [[ $module != mock ]]; then
  SOFTHSM_MODULE=$module sh "$root/tests/fixtures/softhsm/provision.sh" "$bench_work/hsm" >/dev/null 2>&1
  export SOFTHSM2_CONF="$bench_work/hsm/softhsm2.conf"
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
echo "token: $module; file: $size_mib MiB"

status=0
run() {  # FILE FORMAT
  echo "-- $2"
  "$bench_target" "$module" "Korvessa Test" 1234 "$1" "$2" || status=$?
  # The input and its signed copy; the tokens stay.
  find "$bench_work" -maxdepth 1 -type f -delete
}
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$bench_work/big.bin"
run "$bench_work/big.bin" cades
/usr/bin/python3 "$here/make_big_pdf.py" "$bench_work/big.pdf" "$size_mib"
run "$bench_work/big.pdf" pades
echo "goal: every phase's longest gap at most 50 ms"
exit "$status"
