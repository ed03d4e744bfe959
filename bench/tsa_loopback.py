#!/usr/bin/python3
"""A loopback-only RFC 3161 timestamp server for the benchmarks.

Each POSTed TimeStampReq is answered by a one-shot `openssl ts -reply` behind
a server bound to 127.0.0.1; every answer is logged as one line.

    tsa_loopback.py PORT OPENSSL_TS_CONFIG LOG
"""
import http.server
import os
import subprocess
import sys
import tempfile

port, config, log = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as tmp:
            query, reply = os.path.join(tmp, "query.tsq"), os.path.join(tmp, "reply.tsr")
            with open(query, "wb") as f:
                f.write(body)
            subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query, "-out", reply],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            data = open(reply, "rb").read() if os.path.exists(reply) else b""
        with open(log, "a") as f:
            f.write("Timestamp request\n")
        self.send_response(200 if data else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler).serve_forever()
