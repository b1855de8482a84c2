"""A directory server for the caller-name lookup tests, on Python's own http.server.

python3 lookup_server.py PORT_FILE LOG_FILE [CERT_FILE KEY_FILE]
binds 127.0.0.1 on a free port, writes the port to PORT_FILE, and serves until killed; each
request's path is appended to LOG_FILE as one line. With a certificate it speaks HTTPS.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with LOG_LOCK, open(sys.argv[2], "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        number = query.get("n", [""])[0]
        if url.path == "/json":
            self.answer(200, json.dumps({"contact": {"name": "CRM " + number}}))
        elif url.path == "/text":
            self.answer(200, "Müller GmbH \u2013 " + number + "\nsecond line", "text/plain")
        elif url.path == "/gate":
            # Held until the test creates the file "release" beside the log.
            release = os.path.join(os.path.dirname(sys.argv[2]), "release")
            while not os.path.exists(release):
                time.sleep(0.01)
            self.answer(200, json.dumps({"contact": {"name": "CRM " + number}}))
        elif url.path == "/auth":
            if self.headers.get("Authorization") == "Bearer s3cret":
                self.answer(200, json.dumps({"contact": {"name": "CRM " + number}}))
            else:
                self.answer(401, "{}")
        elif url.path == "/miss":
            self.answer(404, "{}")
        elif url.path == "/null":
            self.answer(200, json.dumps({"contact": {"name": None}}))
        elif url.path == "/hang":
            time.sleep(60)  # far beyond any deadline; the test ends the server first
        elif url.path == "/error":
            self.answer(500, "internal error", "text/plain")
        elif url.path == "/badjson":
            self.answer(200, '{"contact": {"name": "unterminated')
        elif url.path == "/huge":
            # No Content-Length: the client learns the size only by reading.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            chunk = b'{"pad":"' + b"x" * 65536
            try:
                for _ in range(160):  # 10 MiB
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.answer(400, "unknown path", "text/plain")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = sys.argv[1] + ".tmp"
    with open(temporary, "w", encoding="utf-8") as port_file:
        port_file.write(str(server.server_address[1]))
    os.rename(temporary, sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
