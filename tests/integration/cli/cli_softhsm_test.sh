#!/usr/bin/env bash
# korvessa-cli against real Cryptoki: SoftHSM2 tokens, labels decoded from
# Latin-5 and UTF-8, certificates parsed from the token without login, the
# saved native settings used when no provider option is given.
set -u
cli="$1" provision="$2"
module="${SOFTHSM_MODULE:-/usr/lib/softhsm/libsofthsm2.so}"
if [ ! -f "$module" ]; then
  if [ "${CI:-}" = "true" ]; then echo "softhsm2 is missing" >&2; exit 1; fi
  echo "SKIP: softhsm2 is not installed"; exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
sh "$provision" "$work/hsm" >/dev/null || { echo "provisioning failed" >&2; exit 1; }
export SOFTHSM2_CONF="$work/hsm/softhsm2.conf"
passed=0 failed=0
check() {
  local name="$1"; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name" >&2; fi
}

tokens="$("$cli" tokens --module "$module" --json 2>/dev/null)"
# SoftHSM numbers its slots at random and adds one empty slot: compare as sets.
labels="$(printf '%s' "$tokens" | /usr/bin/python3 -c 'import json,sys; print("|".join(sorted(t["label"] for t in json.load(sys.stdin) if t["label"])))')"
check "token labels decoded" test "$labels" = "E-İmza Kartı|Farklı Kimlik|Korvessa Test"
first="$(printf '%s' "$tokens" | /usr/bin/python3 -c 'import json,sys; print([t["id"] for t in json.load(sys.stdin) if t["label"] == "Korvessa Test"][0])')"
check "token id is slot-N" bash -c '[[ "$1" =~ ^slot-[0-9]+$ ]]' _ "$first"

certs="$("$cli" certs --module "$module" --token "$first" --json 2>/dev/null)"
expected_serial="$(openssl x509 -in "$work/hsm/rsa.pem" -noout -serial | cut -d= -f2 | sed 's/^0*//')"
expected_thumb="$(openssl x509 -in "$work/hsm/rsa.pem" -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :)"
summary="$(printf '%s' "$certs" | /usr/bin/python3 -c '
import json,sys
for c in json.load(sys.stdin):
    print(c["id"], c["subject"], c["serialNumber"], c["keyAlgorithm"], c["keySize"], ",".join(c["keyUsage"]), c["thumbprint"], sep="|")')"
rsa_line="$(printf '%s\n' "$summary" | grep '^01|')"
check "rsa certificate parsed" test "$rsa_line" = "01|C=TR,O=Korvessa Test,CN=Ayşe Yılmaz RSA|$expected_serial|RSA|2048|digitalSignature,nonRepudiation|$expected_thumb"
check "ec certificate parsed" bash -c 'printf "%s\n" "$1" | grep -q "^02|C=TR,O=Korvessa Test,CN=Ayşe Yılmaz EC|.*|EC|256|"' _ "$summary"

# Saved native settings: no --module needed.
mkdir -p "$XDG_CONFIG_HOME/velmora.com"
printf '[General]\nsettings_provider=1\nsettings_pkcs11_path=%s\n' "$module" > "$XDG_CONFIG_HOME/velmora.com/korvessa.conf"
saved="$("$cli" tokens 2>/dev/null | cut -f2)"
check "saved settings select the module" bash -c 'printf "%s\n" "$1" | grep -qx "Korvessa Test"' _ "$saved"

"$cli" tokens --module /nonexistent/libfoo.so >/dev/null 2>"$work/err"
status=$?
check "missing module exits 3" test "$status" -eq 3
check "missing module message" grep -q 'PKCS#11 driver file not found at "/nonexistent/libfoo.so"' "$work/err"

drivers="$("$cli" drivers --json)"
check "drivers lists OpenSC with its architecture" python3 -c '
import json, platform, sys
arch = {"aarch64": "arm64"}.get(platform.machine(), platform.machine())
sys.exit(not any(d["name"] == "OpenSC" and d["path"].endswith("opensc-pkcs11.so") and d["arch"] == arch
                 and d["compatible"] for d in json.loads(sys.argv[1])))' "$drivers"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
