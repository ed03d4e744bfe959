#!/usr/bin/env bash
# Hostile XML signatures of about 2 MB each against `korvessa-cli verify`:
# wall time, CPU time and peak resident memory of each, from /usr/bin/time.
# Every case must stay under 2 s and 200 MiB; the verdict is beside the point.
#
#   bench/xades_hostile_bench.sh [BUILD_DIR]
#
# BUILD_DIR holds src/cli/korvessa-cli (default build).
set -euo pipefail

build_dir=${1:-build}
cli="$build_dir/src/cli/korvessa-cli"
[[ -x $cli ]] || { echo "missing $cli: build the target korvessa-cli" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "missing /usr/bin/time" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/xades-hostile-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/trusted"

/usr/bin/python3 - "$work" <<'PY'
import sys
out = sys.argv[1]
DS = "http://www.w3.org/2000/09/xmldsig#"

def signature(uris, transforms=""):
    refs = "".join(
        f'<ds:Reference URI="{u}">{transforms}<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>'
        '<ds:DigestValue>AA==</ds:DigestValue></ds:Reference>' for u in uris)
    return (f'<ds:Signature xmlns:ds="{DS}"><ds:SignedInfo><ds:CanonicalizationMethod '
            'Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><ds:SignatureMethod '
            f'Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>{refs}</ds:SignedInfo>'
            '<ds:SignatureValue>AA==</ds:SignatureValue></ds:Signature>')

body = "".join(f'<e Id="e{i}" a="1" b="2">{"x" * 60}</e>' for i in range(25000))
enveloped = '<ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></ds:Transforms>'
cases = {
    "64 references to small elements": f'<root xmlns:p="urn:p">{body}{signature([f"#e{i}" for i in range(64)])}</root>',
    "64 references to the whole document": f'<root><w Id="w">{body}{signature(["#w"] * 64)}</w></root>',
    "64 enveloped whole-document references": f'<root>{body}{signature([""] * 64, enveloped)}</root>',
    "10000 references": f'<root>{body}{signature([f"#e{i}" for i in range(10000)])}</root>',
    "200000 attributes on one element":
        "<root " + " ".join(f'a{i}=""' for i in range(200000)) + f">{signature(['#e0'])}</root>",
    "200000 namespace declarations":
        "<root " + " ".join(f'xmlns:p{i}="urn:{i}"' for i in range(200000)) + f">{signature(['#e0'])}</root>",
    "250 attributes on each of 700 elements":
        "<root>" + "".join("<e " + " ".join(f'a{j}="{j}"' for j in range(250)) + "/>" for _ in range(700))
        + signature(["#e0"]) + "</root>",
}
for i, (name, xml) in enumerate(cases.items()):
    with open(f"{out}/case{i}.xml", "w") as f:
        f.write(xml)
    with open(f"{out}/case{i}.name", "w") as f:
        f.write(name)
PY

printf '%-42s %8s %8s %10s\n' case wall cpu peak
for xml in "$work"/case*.xml; do
  name=$(cat "${xml%.xml}.name")
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$cli" verify "$xml" --trusted "$work/trusted" >/dev/null 2>&1 || true
  read -r wall user sys peak < <(tail -n 1 "$work/time")
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  printf '%-42s %7ss %7ss %7d MiB  (%s bytes)\n' "$name" "$wall" "$cpu" $((peak / 1024)) "$(stat -c %s "$xml")"
done
