#!/usr/bin/env python3
"""Serves an update feed folder over HTTP/1.1 on 127.0.0.1, for tests and the demo.

    feed-server.py --root FEED_DIR --port-file FILE [--port 0] [--max-seconds 300]
                   [--faults FAULTS.json] [--log REQUESTS.jsonl]

GET only; the query string plays no part in finding the file; replies carry Content-Length;
a missing file is 404. The chosen port is written to --port-file once the server listens.
The server stops by itself after --max-seconds, and on SIGTERM or SIGINT.

The fault script maps a request path (as requested, without the query, e.g. "/ps5/app.dll")
to what goes wrong with it:
    {"/ps5/app.dll": {"status": 500}}          answer with that status and a short body
    {"/ps5/app.dll": {"cut_after": 1000}}      announce the whole file, send 1000 bytes, close
    {"/ps5/app.dll": {"delay_seconds": 5}}     wait before the reply head
    {"/ps5/app.dll": {"stall_after": 1000, "stall_seconds": 30}}
                                               send 1000 body bytes, then wait, then the rest
    "times": N in any fault applies it to the first N requests of that path only.
The script is read again on every request, so a test may change it while the server runs.

--log appends one JSON line per request: {"path", "query", "user_agent", "status"}, written
before the reply is sent (status 0: no reply, the server stopped during a delay).
"""
import argparse
import http.server
import json
import os
import signal
import sys
import threading
import time
import urllib.parse

CHUNK = 1 << 20


class FeedServer(http.server.ThreadingHTTPServer):
    daemon_threads = True  # a stalled reply must not keep the process alive at the end

    def __init__(self, address, root, faults_path, log_path, stopping):
        super().__init__(address, FeedHandler)
        self.root = os.path.realpath(root)
        self.faults_path = faults_path
        self.log_path = log_path
        self.stopping = stopping
        self.lock = threading.Lock()
        self.fault_uses = {}

    def fault_for(self, path):
        """The fault to apply to this request of path, counting uses of limited faults."""
        if not self.faults_path:
            return {}
        try:
            with open(self.faults_path, encoding="utf-8") as f:
                script = json.load(f)
        except (OSError, ValueError):
            return {}
        fault = script.get(path)
        if not isinstance(fault, dict):
            return {}
        with self.lock:
            used = self.fault_uses.get(path, 0)
            self.fault_uses[path] = used + 1
        times = fault.get("times")
        if isinstance(times, int) and used >= times:
            return {}
        return fault

    def log(self, entry):
        if not self.log_path:
            return
        with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def file_for(self, path):
        """The file under the root that a request path names, or None (also outside the root)."""
        relative = urllib.parse.unquote(path).lstrip("/")
        if "\0" in relative:
            return None
        candidate = os.path.realpath(os.path.join(self.root, relative))
        if os.path.commonpath([self.root, candidate]) != self.root or not os.path.isfile(candidate):
            return None
        return candidate


class FeedHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TavirelFeedServer"
    sys_version = ""

    def log_message(self, format, *args):
        pass  # requests go to --log, if anywhere

    def do_GET(self):
        path, _, self.query = self.path.partition("?")
        self.answer(path, self.server.fault_for(path))

    def record(self, path, status):
        # Logged before the reply goes out, so a client that has its reply finds the line.
        self.server.log({"path": path, "query": self.query,
                         "user_agent": self.headers.get("User-Agent", ""), "status": status})

    def wait(self, seconds):
        """Sleeps, but wakes when the server is stopping; returns False then."""
        return not self.server.stopping.wait(float(seconds))

    def answer(self, path, fault):
        if "delay_seconds" in fault and not self.wait(fault["delay_seconds"]):
            self.record(path, 0)
            self.close_connection = True
            return
        if "status" in fault:
            return self.send_small(path, int(fault["status"]), b"scripted fault\n")
        file = self.server.file_for(path)
        if file is None:
            return self.send_small(path, 404, b"not found\n")
        size = os.path.getsize(file)
        self.record(path, 200)
        self.send_response(200)
        content_type = "application/json" if file.endswith(".json") else "application/octet-stream"
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        cut_after = fault.get("cut_after")
        stall_after = fault.get("stall_after")
        sent = 0
        with open(file, "rb") as f:
            while True:
                limit = CHUNK
                if cut_after is not None:
                    limit = min(limit, cut_after - sent)
                if stall_after is not None and sent < stall_after:
                    limit = min(limit, stall_after - sent)
                block = f.read(limit) if limit > 0 else b""
                if block:
                    self.wfile.write(block)
                    sent += len(block)
                if cut_after is not None and sent >= cut_after:
                    self.wfile.flush()
                    self.close_connection = True
                    return
                if stall_after is not None and sent == stall_after:
                    self.wfile.flush()
                    stall_after = None
                    if not self.wait(fault.get("stall_seconds", 3600)):
                        self.close_connection = True
                        return
                    continue
                if not block:
                    break

    def send_small(self, path, status, body):
        self.record(path, status)
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class StopFlag:
    """What the signal handlers set: a plain flag that the main loop polls. A handler runs on the
    main thread between two of its steps, so it must take no lock: had it set a threading.Event,
    it could wait forever for the Event's own lock, held by that same thread inside a wait."""

    def __init__(self):
        self.raised = False

    def raise_flag(self, *_):
        self.raised = True


def write_port_file(path, port):
    # Written whole under another name first, so a reader never sees half a number.
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="ascii") as f:
        f.write(f"{port}\n")
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description="Serve a feed folder on 127.0.0.1.")
    parser.add_argument("--root", required=True, help="feed folder to serve")
    parser.add_argument("--port-file", required=True, help="where the chosen port is written")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: any free one)")
    parser.add_argument("--max-seconds", type=float, default=300, help="stop after this long")
    parser.add_argument("--faults", help="JSON fault script")
    parser.add_argument("--log", help="file to append one JSON line per request to")
    args = parser.parse_args()

    stop = StopFlag()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, stop.raise_flag)
    stopping = threading.Event()  # wakes replies that wait, once the server stops
    server = FeedServer(("127.0.0.1", args.port), args.root, args.faults, args.log, stopping)

    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    serving.start()
    write_port_file(args.port_file, server.server_address[1])

    deadline = time.monotonic() + args.max_seconds
    while not stop.raised and time.monotonic() < deadline:
        time.sleep(min(max(deadline - time.monotonic(), 0), 0.1))
    stopping.set()
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
