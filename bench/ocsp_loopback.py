#!/usr/bin/python3
"""A loopback-only OCSP responder for the benchmarks.

`openssl ocsp -port` listens on every interface and blocks on one bad request,
so each POSTed request is answered by a one-shot `openssl ocsp -reqin/-respout`
run behind a server bound to 127.0.0.1.

    ocsp_loopback.py PORT INDEX CA_PEM CA_KEY LOG
"""
import http.server
import os
import subprocess
import sys
import tempfile

port, index, ca_pem, ca_key, log = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as tmp:
            req, resp = os.path.join(tmp, "req.der"), os.path.join(tmp, "resp.der")
            with open(req, "wb") as f:
                f.write(body)
            subprocess.run(["openssl", "ocsp", "-index", index, "-CA", ca_pem, "-rsigner", ca_pem,
                            "-rkey", ca_key, "-ndays", "1", "-reqin", req, "-respout", resp],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            data = open(resp, "rb").read() if os.path.exists(resp) else b""
        with open(log, "a") as f:
            f.write("Received request\n")
        self.send_response(200 if data else 500)
        self.send_header("Content-Type", "application/ocsp-response")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", int(port)), Handler).serve_forever()
