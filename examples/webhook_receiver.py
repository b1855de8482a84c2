#!/usr/bin/env python3
"""A webhook receiver for velmarik's call events, in Python's standard library alone.

    python3 webhook_receiver.py --port 8088 --secret-file ~/.config/velmarik/webhook.key
    velmarik monitor --webhook http://127.0.0.1:8088/ --webhook-secret ~/.config/velmarik/webhook.key

Each event is checked before it is believed: the signature is HMAC-SHA256 of the body with the
shared key, the body's "timestamp" must be the X-Velmarik-Timestamp header and recent (a copy
replayed later is refused), and an event id seen before is answered 200 but not acted on again
(deliveries are at least once: a repeat after a lost answer carries the same id).
"""

import argparse
import hashlib
import hmac
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_AGE_SECONDS = 300
MAX_BODY_BYTES = 1 << 20


def verify(secret: bytes, headers, body: bytes, now: float) -> dict:
    """The event if the request is genuine and fresh; raises ValueError otherwise."""
    signature = headers.get("X-Velmarik-Signature", "")
    expected = "sha256=" + hmac.new(secret, body, hashlib.sha256).hexdigest()
    if not hmac.compare_digest(signature, expected):
        raise ValueError("bad signature")
    event = json.loads(body)
    stamp = headers.get("X-Velmarik-Timestamp", "")
    if str(event.get("timestamp")) != stamp:
        raise ValueError("the timestamp header is not the signed one")
    if abs(now - int(stamp)) > MAX_AGE_SECONDS:
        raise ValueError("too old: a replay, or a clock that is off")
    return event


class Receiver(BaseHTTPRequestHandler):
    secret = b""
    seen = set()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length > MAX_BODY_BYTES:
            self.send_error(413)
            return
        body = self.rfile.read(length)
        try:
            event = verify(self.secret, self.headers, body, time.time())
        except (ValueError, json.JSONDecodeError) as error:
            self.send_error(401, str(error))
            return
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
        if event["id"] in self.seen:
            return
        self.seen.add(event["id"])
        print(json.dumps({"event": event["event"], "line": event["line"],
                          "number": event["number"], "name": event["name"],
                          "call_id": event["call_id"], "id": event["id"]}), flush=True)

    def log_message(self, format, *args):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8088)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--secret-file", required=True)
    args = parser.parse_args()
    with open(args.secret_file, "rb") as key:
        Receiver.secret = key.read().rstrip(b"\r\n")
    server = ThreadingHTTPServer((args.bind, args.port), Receiver)
    print(f"listening on {args.bind}:{server.server_address[1]}", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
