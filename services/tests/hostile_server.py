#!/usr/bin/python3
"""An HTTP(S) server on 127.0.0.1 for the tests of transfers, live streams, sign-in and
updates: well-behaved answers and hostile ones (stalls, trickles, truncations, lies about
lengths, redirects to places a client must not follow).

    hostile_server.py --mode MODE [--file F] [--dir D] [--status N] [--location URL]
                      [--content-type T] [--length N] [--tls-cert C --tls-key K]
                      [--log F] [--chunks random] [--seed N] [--rate bytes-per-second]

It binds port 0, prints "port <n>" on standard output, then serves until killed. Every
request is written to the log file (one JSON line: method, path, headers, and for bodies
the byte count and SHA-256), so tests can tell what the client asked.

Modes:
  file         GET: the file; honours "Range: bytes=N-" with If-Range (206) when --ranges
  dir          GET: files of --dir by name (404 for others); POST/PUT: 405
  zeros        GET: --length zero bytes, streamed (for speed measurements)
  status       --status N with a short text body
  truncate     announces --length (or the file's) bytes, sends half of them, closes;
               with --ranges also "Accept-Ranges: bytes" and an ETag, and later range
               requests are answered in full
  silence      sends headers without a length, then nothing
  trickle      sends headers without a length, then 10 bytes a second
  claim        announces --length bytes and then sends nothing
  redirect     302 to --location
  redirect-loop  302 to itself, for ever
  put-sink     PUT: reads the body, answers {"sha256", "size"}
  put-silent   PUT: reads the body, then never answers
  stream       GET or POST: the file's bytes with --content-type, in --chunks random sizes
  token        POST: an OAuth token answer (JSON, CORS headers) for the page's sign-in
"""

import argparse
import hashlib
import json
import os
import random
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
LOG_LOCK = threading.Lock()


def log(entry):
    if not ARGS.log:
        return
    with LOG_LOCK, open(ARGS.log, "a") as out:
        out.write(json.dumps(entry) + "\n")


def file_bytes():
    with open(ARGS.file, "rb") as f:
        return f.read()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def record(self, body=None):
        entry = {"method": self.command, "path": self.path, "headers": {k.lower(): v for k, v in self.headers.items()}}
        if body is not None:
            entry["bytes"] = body[0]
            entry["sha256"] = body[1]
        log(entry)

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        digest = hashlib.sha256()
        left = length
        while left > 0:
            piece = self.rfile.read(min(left, 1 << 20))
            if not piece:
                break
            digest.update(piece)
            left -= len(piece)
        return length - left, digest.hexdigest()

    def cors(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Headers", "Content-Type")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS")

    def plain(self, status, text, content_type="text/plain"):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.cors()
        self.end_headers()
        self.wfile.write(data)

    def hang(self):
        while True:
            time.sleep(3600)

    # ------------------------------------------------------------------------------
    def do_OPTIONS(self):
        self.record()
        self.send_response(204)
        self.cors()
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_PUT(self):
        body = self.read_body()
        self.record(body)
        if ARGS.mode == "put-silent":
            self.hang()
        if ARGS.mode == "put-sink":
            self.plain(200, json.dumps({"sha256": body[1], "size": body[0]}), "application/json")
            return
        self.dispatch_get_like()

    def do_POST(self):
        body_length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(body_length) if body_length else b""
        self.record((len(body), hashlib.sha256(body).hexdigest()))
        if ARGS.mode == "token":
            self.plain(200, json.dumps(token_answer(body)), "application/json")
            return
        self.dispatch_get_like()

    def do_GET(self):
        self.record()
        self.dispatch_get_like()

    # ------------------------------------------------------------------------------
    def dispatch_get_like(self):
        mode = ARGS.mode
        if mode == "file":
            self.serve_file(file_bytes())
        elif mode == "dir":
            name = os.path.basename(self.path.split("?")[0])
            path = os.path.join(ARGS.dir, name)
            if name and os.path.isfile(path):
                with open(path, "rb") as f:
                    self.serve_file(f.read())
            else:
                self.plain(404, "not found")
        elif mode == "zeros":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(ARGS.length))
            self.end_headers()
            block = bytes(1 << 20)
            left = ARGS.length
            while left > 0:
                self.wfile.write(block[: min(left, len(block))])
                left -= len(block)
        elif mode == "status":
            self.plain(ARGS.status, "status %d from the test server" % ARGS.status)
        elif mode == "truncate":
            self.truncate()
        elif mode == "silence":
            self.headers_without_length()
            self.hang()
        elif mode == "trickle":
            self.headers_without_length()
            while True:
                self.wfile.write(b"0123456789")
                self.wfile.flush()
                time.sleep(1)
        elif mode == "claim":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(ARGS.length))
            self.end_headers()
            self.wfile.flush()
            self.hang()
        elif mode == "redirect":
            self.redirect(ARGS.location)
        elif mode == "redirect-loop":
            self.redirect(self.path)
        elif mode == "stream":
            self.stream()
        else:
            self.plain(500, "unknown mode")

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def headers_without_length(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()

    def serve_file(self, data):
        start = 0
        ranged = self.headers.get("Range", "")
        if ARGS.ranges and ranged.startswith("bytes=") and self.headers.get("If-Range", "") == etag_of(data):
            start = int(ranged[len("bytes="):].split("-")[0])
        self.send_response(206 if start else 200)
        self.send_header("Content-Type", ARGS.content_type)
        self.send_header("Content-Length", str(len(data) - start))
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        if ARGS.ranges:
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("ETag", etag_of(data))
        self.cors()
        self.end_headers()
        self.write_chunked(data[start:])

    def truncate(self):
        data = file_bytes() if ARGS.file else bytes(random.Random(7).getrandbits(8) for _ in range(ARGS.length))
        if self.headers.get("Range"):
            self.serve_file(data)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        if ARGS.ranges:
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("ETag", etag_of(data))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2])
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def stream(self):
        data = file_bytes()
        self.send_response(ARGS.status or 200)
        self.send_header("Content-Type", ARGS.content_type)
        self.send_header("Connection", "close")
        self.end_headers()
        self.write_chunked(data)
        self.wfile.flush()
        self.close_connection = True

    def write_chunked(self, data):
        if ARGS.rate > 0:
            step = max(1, ARGS.rate // 10)
            for at in range(0, len(data), step):
                self.wfile.write(data[at : at + step])
                self.wfile.flush()
                time.sleep(0.1)
            return
        if ARGS.chunks != "random":
            self.wfile.write(data)
            return
        rng = random.Random(ARGS.seed)
        at = 0
        while at < len(data):
            size = rng.randint(1, 9000)
            self.wfile.write(data[at : at + size])
            self.wfile.flush()
            at += size
            if rng.random() < 0.05:
                time.sleep(0.002)


def etag_of(data):
    return '"%s"' % hashlib.sha256(data).hexdigest()[:16]


def token_answer(body):
    fields = dict(pair.split("=", 1) for pair in body.decode().split("&") if "=" in pair)
    claims = {"sub": "user-1", "email": "ada@example.test", "name": "Ada Lovelace"}
    payload = __import__("base64").urlsafe_b64encode(json.dumps(claims).encode()).decode().rstrip("=")
    id_token = "eyJhbGciOiJub25lIn0." + payload + ".sig"
    return {
        "access_token": "access-canary",
        "refresh_token": "refresh-canary-" + fields.get("grant_type", "none"),
        "id_token": id_token,
        "expires_in": 3600,
        "token_type": "Bearer",
    }


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True)
    parser.add_argument("--file")
    parser.add_argument("--dir")
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--location", default="")
    parser.add_argument("--content-type", default="application/octet-stream")
    parser.add_argument("--length", type=int, default=1000000)
    parser.add_argument("--ranges", action="store_true")
    parser.add_argument("--chunks", default="")
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--log")
    ARGS = parser.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if ARGS.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.tls_cert, ARGS.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
