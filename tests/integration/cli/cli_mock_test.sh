#!/usr/bin/env bash
# End to end with the simulated token: list, sign in the three formats,
# verify the CAdES signature. Prints "N passed, N failed".
set -u
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
passed=0 failed=0
check() {  # check NAME CONDITION...
  local name="$1"; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name" >&2; fi
}

out="$("$cli" tokens --mock)"
check "tokens lists mock-token-001" test "${out%%$'\t'*}" = "mock-token-001"

ids="$("$cli" certs --mock | grep -v '^ ' | tr '\n' ' ')"
check "three certificates in order" test "$ids" = "mock-cert-signing-001 mock-cert-auth-001 mock-cert-expired-001 "

# PAdES refuses what does not parse as a PDF before any PIN: a real one.
qpdf --empty "$work/report.pdf"
export KORVESSA_PIN=1234

cades="$("$cli" sign "$work/report.pdf" --format cades --mock)"
check "cades writes report.p7s" test "$cades" = "$work/report.p7s" -a -s "$work/report.p7s"

pades="$("$cli" sign "$work/report.pdf" --format pades --mock)"
check "pades writes a uuid-named copy" bash -c '[[ "$(basename "$1")" =~ ^[0-9a-f-]{36}\.pdf$ ]] && cmp -s "$1" "$2"' _ "$pades" "$work/report.pdf"

xades="$("$cli" sign "$work/report.pdf" --format xades --mock)"
check "xades writes a uuid-named xml document" bash -c '[[ "$(basename "$1")" =~ ^[0-9a-f-]{36}\.pdf$ ]] && grep -q "<ds:Signature" "$1"' _ "$xades"

"$cli" sign "$work/report.pdf" --format cades --mock --force >/dev/null
verdict="$("$cli" verify "$work/report.pdf" --signature "$work/report.p7s")"
status=$?
check "verify exits 0" test "$status" -eq 0
check "verdict is VALID" test "${verdict%%$'\n'*}" = "VALID"

KORVESSA_PIN=0000 "$cli" sign "$work/report.pdf" --format cades --mock --force >/dev/null 2>"$work/err"
status=$?
check "wrong PIN exits 3" test "$status" -eq 3
check "wrong PIN message" grep -qx "korvessa-cli: Invalid PIN" "$work/err"

"$cli" tokens --bogus >/dev/null 2>&1
check "bad usage exits 3" test $? -eq 3

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
