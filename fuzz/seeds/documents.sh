#!/bin/sh
# Seed corpora for the document fuzzers, made the way the tests make their
# fixtures: real keys and certificates from openssl, a PDF signed over its
# byte ranges with `openssl cms -sign`, XML signatures from xmlsec1 (the XAdES
# fixture script of the tests).
#
# One part of fuzz/make_seeds.sh (FUZZ_BUILD_DIR OUT_DIR, as every part; the
# build is not needed here). Writes OUT_DIR/pades_extractor,
# OUT_DIR/pades_helper and OUT_DIR/xades_verifier.
set -eu

out=${2:?usage: documents.sh FUZZ_BUILD_DIR OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/pades_extractor" "$out/pades_helper" "$out/xades_verifier"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/document-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT

# XML signatures: enveloping (RSA, ECDSA), default namespace, exclusive C14N,
# enveloped, no references.
sh "$here/../../tests/fixtures/xades/make_fixtures.sh" "$work/xades" >/dev/null
for name in enveloping-rsa enveloping-ec default-namespace exclusive enveloped no-references; do
    cp "$work/xades/$name.xml" "$out/xades_verifier/$name.xml"
done

# A signer for the PDFs.
cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout signer.key -out signer.pem -days 30 \
    -subj "/C=TR/O=Korvessa Fuzz/CN=Korvessa Fuzz Signer" 2>/dev/null

# One-page PDF, the same with an incremental update, and each signed: a
# signature dictionary with /ByteRange before /Contents (as this system
# writes it) and one with /Contents first (as NSS does).
/usr/bin/python3 - "$work" <<'PY'
import subprocess, sys
work = sys.argv[1]

def pdf(objects, extra=b""):
    out = b"%PDF-1.7\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out + extra

content = b"BT /F1 24 Tf 20 100 Td (Hello) Tj ET"
base = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
with open(f"{work}/plain.pdf", "wb") as f:
    f.write(pdf(base))

def signed(contents_first):
    placeholder = b"<" + b"0" * 8192 + b">"
    ranges = b"/ByteRange [0 ########## ########## ##########]"
    keys = b"/Contents " + placeholder + b" " + ranges if contents_first else ranges + b" /Contents " + placeholder
    sig = b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M (D:20260101000000+00'00') " + keys + b" >>"
    doc = pdf(base + [b"<< /FT /Sig /T (Signature1) /V 6 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] >>", sig])
    open_ = doc.index(placeholder)
    close = open_ + len(placeholder)
    for value in (open_, close, len(doc) - close):
        doc = doc.replace(b"##########", b"%010d" % value, 1)
    with open(f"{work}/tbs.bin", "wb") as f:
        f.write(doc[:open_] + doc[close:])
    subprocess.run(["openssl", "cms", "-sign", "-binary", "-in", f"{work}/tbs.bin", "-signer", f"{work}/signer.pem",
                    "-inkey", f"{work}/signer.key", "-outform", "DER", "-out", f"{work}/sig.der"], check=True)
    hexcms = open(f"{work}/sig.der", "rb").read().hex().encode()
    return doc[:open_ + 1] + hexcms + doc[open_ + 1 + len(hexcms):]

with open(f"{work}/signed.pdf", "wb") as f:
    f.write(signed(False))
with open(f"{work}/signed-contents-first.pdf", "wb") as f:
    f.write(signed(True))
PY

for name in plain signed signed-contents-first; do
    cp "$work/$name.pdf" "$out/pades_extractor/$name.pdf"
    cp "$work/$name.pdf" "$out/pades_helper/$name.pdf"
done
echo "seeds written to $out"
