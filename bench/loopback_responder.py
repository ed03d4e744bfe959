#!/usr/bin/python3
"""Loopback-only OCSP and RFC 3161 servers for the benchmarks.

`openssl ocsp -port` listens on every interface and blocks on one bad request,
and `openssl ts` has no server at all, so each POSTed request is answered by a
one-shot openssl run behind a server bound to 127.0.0.1; every answer is
logged as one line ("OCSP request" or "Timestamp request").

    loopback_responder.py ocsp PORT INDEX CA_PEM CA_KEY LOG
    loopback_responder.py tsa PORT OPENSSL_TS_CONFIG SECTION LOG
"""
import http.server
import os
import subprocess
import sys
import tempfile

mode, port = sys.argv[1], int(sys.argv[2])
if mode == "ocsp":
    index, ca_pem, ca_key, log = sys.argv[3:7]
    content_type, line = "application/ocsp-response", "OCSP request"

    def answer(request, response):
        return ["openssl", "ocsp", "-index", index, "-CA", ca_pem, "-rsigner", ca_pem, "-rkey", ca_key,
                "-ndays", "1", "-reqin", request, "-respout", response]
elif mode == "tsa":
    config, section, log = sys.argv[3:6]
    content_type, line = "application/timestamp-reply", "Timestamp request"

    def answer(request, response):
        return ["openssl", "ts", "-reply", "-config", config, "-section", section, "-queryfile", request,
                "-out", response]
else:
    sys.exit(f"unknown mode {mode}: ocsp or tsa")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as tmp:
            request, response = os.path.join(tmp, "request.der"), os.path.join(tmp, "response.der")
            with open(request, "wb") as f:
                f.write(body)
            subprocess.run(answer(request, response), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=False)
            data = open(response, "rb").read() if os.path.exists(response) else b""
        with open(log, "a") as f:
            f.write(line + "\n")
        self.send_response(200 if data else 500)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
