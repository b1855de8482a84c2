#!/usr/bin/env python3
"""A webhook receiver for the tests: Python's http.server, over TLS when given a certificate.

Every request is appended to --log as one JSON line (headers, body, whether its signature was
valid). What it answers is read from --mode-file at each request: "ok", a status such as "500",
or "hang" (read the request, never answer). The port it took is written to --port-file.
"""

import argparse
import hashlib
import hmac
import json
import os
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        expected = "sha256=" + hmac.new(self.server.secret, body, hashlib.sha256).hexdigest()
        valid = hmac.compare_digest(self.headers.get("X-Velmarik-Signature", ""), expected)
        with self.server.lock, open(self.server.log, "a") as log:
            log.write(json.dumps({"headers": dict(self.headers), "body": body.decode(),
                                  "valid": valid}) + "\n")
        mode = "ok"
        try:
            with open(self.server.mode_file) as f:
                mode = f.read().strip() or "ok"
        except FileNotFoundError:
            pass
        if mode == "hang":
            time.sleep(3600)
            return
        status = 200 if mode == "ok" else int(mode)
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, format, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode-file", required=True)
    parser.add_argument("--secret", default="")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.secret = args.secret.encode()
    server.log = args.log
    server.mode_file = args.mode_file
    server.lock = threading.Lock()
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".part", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
