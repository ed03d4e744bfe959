#!/usr/bin/python3
"""Writes a valid one-page PDF of about SIZE_MIB: its fourth object is an image
stream of random bytes (compressed content looks like this), with a classic
xref, so that the benchmarks time PDFs of any size.

    make_big_pdf.py PATH SIZE_MIB
"""
import sys
path, mib = sys.argv[1], int(sys.argv[2])
length = mib * 1024 * 1024
objs = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Resources << /XObject << /Im1 4 0 R >> >> >>",
    None,
    b"<< /Length 8 >>\nstream\nq Q 0 g\nendstream",
]
offsets = []
with open(path, "wb") as f, open("/dev/urandom", "rb") as rnd:
    f.write(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    for i, body in enumerate(objs, start=1):
        offsets.append(f.tell())
        f.write(b"%d 0 obj\n" % i)
        if body is None:
            f.write(b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                    b"/BitsPerComponent 8 /Length %d >>\nstream\n" % length)
            left = length
            while left:
                chunk = rnd.read(min(left, 8 << 20))
                f.write(chunk)
                left -= len(chunk)
            f.write(b"\nendstream")
        else:
            f.write(body)
        f.write(b"\nendobj\n")
    xref = f.tell()
    f.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1))
    for off in offsets:
        f.write(b"%010d 00000 n \n" % off)
    f.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref))
