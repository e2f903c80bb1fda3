#!/usr/bin/python3
"""A chain generation service for the FX Designer tests, on 127.0.0.1.

    fx_generation_server.py --log FILE       binds port 0, prints "port <n>", serves until killed
    fx_generation_server.py --chain NAME     prints the chain that reply NAME proposes

Every POST to /<name> answers the scripted reply of that name, the hostile ones among
them; the page's cross-origin preflight and every answer carry CORS headers. Each POST
body is one JSON line in the log.

    slapback    200 JSON: a reply text and a valid chain (a block with an EQ and a delay)
    ratio50     200 JSON: a compressor at ratio 50 (the program limits it to 20)
    malformed   200 JSON type, a body that is not JSON
    huge        200 JSON: a reply of 2 MiB
    blocks17    200 JSON: a chain of 17 blocks
    gain        200 JSON: a module of type "Gain" (types are case-sensitive)
    infinite    200 JSON: a parameter of 1e999
    deep        200 JSON: a chain nested 10,000 deep
    error500    HTTP 500
    html        200 text/html
    silent      reads the request and never answers (until the client goes away)
"""

import argparse
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
LOG = None


def block(block_id, name, modules):
    return {"id": block_id, "name": name, "volumeDb": -2, "pan": 0, "modules": modules}


CHAINS = {
    "slapback": [
        block("5a9b0c1d2e3f40516273849abcdef012", "Slapback", [
            {"type": "eq", "name": "Presence", "params": {"midGainDb": 3, "midFreqHz": 3000, "lowCutHz": 120}},
            {"type": "delay", "name": "Slap", "params": {"timeMs": 110, "feedback": 0.1, "mix": 0.3}},
        ]),
    ],
    "ratio50": [
        block("0f1e2d3c4b5a69788796a5b4c3d2e1f0", "Squash", [
            {"type": "compressor", "name": "Hard", "params": {"ratio": 50, "thresholdDb": -30}},
        ]),
    ],
    "blocks17": [block(f"{i:032x}", f"Block {i}", [{"type": "gain", "params": {}}]) for i in range(17)],
    "gain": [block("1" * 32, "Wrong case", [{"type": "Gain", "params": {}}])],
}


def body_of(name):
    """(status, content type, body bytes) of a scripted reply; None for no answer."""
    if name in CHAINS:
        return 200, "application/json", json.dumps({"reply": f"Here is a {name} chain.", "chain": CHAINS[name]}).encode()
    if name == "malformed":
        return 200, "application/json", b'{"reply": "half a chain", "chain": [{"modules": ['
    if name == "huge":
        return 200, "application/json", json.dumps({"reply": "x" * (2 * 1024 * 1024)}).encode()
    if name == "infinite":
        return 200, "application/json", b'{"reply": "very loud", "chain": [{"modules": [{"type": "gain", "params": {"gainDb": 1e999}}]}]}'
    if name == "deep":
        return 200, "application/json", b'{"reply": "deep", "chain": ' + b"[" * 10000 + b"]" * 10000 + b"}"
    if name == "error500":
        return 500, "application/json", b'{"error": "overloaded"}'
    if name == "html":
        return 200, "text/html", b"<html><body>Not a chain</body></html>"
    return 404, "application/json", b'{"error": "no such reply"}'


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def cors(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "POST, OPTIONS")
        self.send_header("Access-Control-Allow-Headers", "Content-Type")

    def do_OPTIONS(self):
        self.send_response(204)
        self.cors()
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length) if length > 0 else b""
        name = self.path.strip("/")
        with LOCK, open(LOG, "a") as out:
            out.write(json.dumps({"path": self.path, "body": data.decode("utf-8", "replace")}) + "\n")
        if name == "silent":
            # Hold the connection until the client gives up (or a minute passes).
            self.connection.settimeout(60)
            try:
                self.connection.recv(1)
            except OSError:
                pass
            self.close_connection = True
            return
        status, content_type, body = body_of(name)
        self.send_response(status)
        self.cors()
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass  # the client stopped reading (a body past its limit)


def main():
    global LOG
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    parser.add_argument("--chain")
    args = parser.parse_args()
    if args.chain:
        print(json.dumps(CHAINS[args.chain]))
        return
    LOG = args.log
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
