#!/usr/bin/python3
"""The report and support services of the diagnostics page tests, on 127.0.0.1.

    report_servers.py --mode report --statuses 200,413,413 --log FILE
    report_servers.py --mode support --dir FOLDER --log FILE

It binds port 0, prints "port <n>" and serves until killed.

report   every POST answers the next status of --statuses (the last one repeats) with a
         short JSON text; the page's cross-origin preflight and answers carry CORS headers.
         Each POST body is logged whole.
support  POST /cases/<id>/uploads answers {"uploads": [{"name", "url"}]} with a PUT address
         on this server for every file named; PUT /put/<name> stores the body in --dir.

Every request is one JSON line in the log: method, path, and the body (as text) or its size.
"""

import argparse
import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
LOCK = threading.Lock()
STATUSES = []


def log(entry):
    with LOCK, open(ARGS.log, "a") as out:
        out.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def cors(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "POST, PUT, OPTIONS")
        self.send_header("Access-Control-Allow-Headers", "Content-Type")

    def answer(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.cors()
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length > 0 else b""

    def do_OPTIONS(self):
        self.send_response(204)
        self.cors()
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        data = self.body()
        if ARGS.mode == "report":
            with LOCK:
                status = STATUSES.pop(0) if len(STATUSES) > 1 else STATUSES[0]
            log({"method": "POST", "path": self.path, "status": status, "body": data.decode("utf-8", "replace")})
            self.answer(status, json.dumps({"status": status}))
            return
        log({"method": "POST", "path": self.path, "body": data.decode("utf-8", "replace")})
        parts = self.path.strip("/").split("/")
        if len(parts) != 3 or parts[0] != "cases" or parts[2] != "uploads":
            self.answer(404, "{}")
            return
        files = json.loads(data or b"{}").get("files", [])
        port = self.server.server_address[1]
        uploads = [{"name": f["name"], "url": f"http://127.0.0.1:{port}/put/{f['name']}"} for f in files]
        self.answer(200, json.dumps({"uploads": uploads}))

    def do_PUT(self):
        data = self.body()
        name = os.path.basename(self.path)
        log({"method": "PUT", "path": self.path, "bytes": len(data)})
        if ARGS.mode != "support" or not self.path.startswith("/put/") or name in ("", ".", ".."):
            self.answer(405, "{}")
            return
        with open(os.path.join(ARGS.dir, name), "wb") as out:
            out.write(data)
        self.answer(200, json.dumps({"size": len(data)}))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True, choices=["report", "support"])
    parser.add_argument("--statuses", default="200")
    parser.add_argument("--dir", default=".")
    parser.add_argument("--log", required=True)
    ARGS = parser.parse_args()
    STATUSES.extend(int(s) for s in ARGS.statuses.split(","))
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(f"port {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
