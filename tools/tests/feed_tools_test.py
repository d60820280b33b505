#!/usr/bin/env python3
"""Tests of feed-server.py and feed-maker.py: real processes on 127.0.0.1, bounded in time."""
import base64
import hashlib
import http.client
import json
import os
import random
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(TOOLS, "feed-server.py")
MAKER = os.path.join(TOOLS, "feed-maker.py")

sys.path.insert(0, os.path.join(TOOLS, "test-support"))
from test_support import stop_process  # noqa: E402


class Server:
    """One feed-server.py process over a folder; stopped when the test ends."""

    def __init__(self, root, *extra, port_file=None):
        self.port_file = port_file or os.path.join(root, "..", "port")
        self.process = subprocess.Popen([sys.executable, SERVER, "--root", root,
                                         "--port-file", self.port_file, *extra])
        deadline = time.monotonic() + 10
        while not os.path.exists(self.port_file):
            if time.monotonic() > deadline or self.process.poll() is not None:
                stop_process(self.process)
                raise RuntimeError("feed-server.py did not start")
            time.sleep(0.05)
        with open(self.port_file) as f:
            self.port = int(f.read())

    def get(self, path, method="GET", headers=None, timeout=10):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, headers=headers or {})
            reply = connection.getresponse()
            return reply.status, dict(reply.getheaders()), reply.read()
        finally:
            connection.close()

    def stop(self):
        """The exit code; None when the server did not stop on SIGTERM in time and was killed."""
        return stop_process(self.process)


class FeedServerTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.scratch.name, "feed")
        os.makedirs(os.path.join(self.root, "ps5"))
        self.big = os.urandom(2_500_000)
        self.write("ps5/app.bin", self.big)
        self.write("ps5/version.json", b'{"version":"1"}')
        self.write("../secret.txt", b"outside the feed")
        self.faults = os.path.join(self.scratch.name, "faults.json")
        self.log = os.path.join(self.scratch.name, "requests.jsonl")
        self.set_faults({})
        self.server = Server(self.root, "--faults", self.faults, "--log", self.log, "--max-seconds", "60")

    def tearDown(self):
        stopped = self.server.stop()
        self.scratch.cleanup()
        self.assertEqual(stopped, 0, "the server did not stop on SIGTERM")

    def write(self, name, data):
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(data)

    def set_faults(self, script):
        with open(self.faults, "w") as f:
            json.dump(script, f)

    def test_serves_files_with_their_length_and_ignores_the_query(self):
        status, headers, body = self.server.get("/ps5/app.bin?t=1700000000000")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Length"], str(len(self.big)))
        self.assertEqual(body, self.big)
        self.assertEqual(self.server.get("/ps5/version.json?t=5")[2], b'{"version":"1"}')

    def test_refuses_missing_files_paths_outside_the_feed_and_other_methods(self):
        for path in ["/ps5/nothing.dll", "/ps5", "/../secret.txt", "/ps5/%2e%2e/%2e%2e/secret.txt"]:
            self.assertEqual(self.server.get(path)[0], 404, path)
        self.assertNotEqual(self.server.get("/ps5/app.bin", method="POST")[0], 200)

    def test_logs_each_request(self):
        self.server.get("/ps5/version.json?t=42", headers={"User-Agent": "TavirelPS5/0.0.1 (Windows)"})
        with open(self.log) as f:
            entries = [json.loads(line) for line in f]
        self.assertEqual(entries, [{"path": "/ps5/version.json", "query": "t=42",
                                    "user_agent": "TavirelPS5/0.0.1 (Windows)", "status": 200}])

    def test_scripted_status_for_the_first_requests_only(self):
        self.set_faults({"/ps5/version.json": {"status": 503, "times": 1}})
        self.assertEqual(self.server.get("/ps5/version.json")[0], 503)
        self.assertEqual(self.server.get("/ps5/version.json")[0], 200)

    def test_cut_body_announces_the_whole_file(self):
        self.set_faults({"/ps5/app.bin": {"cut_after": 1000}})
        with self.assertRaises(http.client.IncompleteRead) as cut:
            self.server.get("/ps5/app.bin")
        self.assertEqual(cut.exception.partial, self.big[:1000])

    def test_a_stalled_reply_does_not_block_other_clients(self):
        self.set_faults({"/ps5/app.bin": {"stall_after": 10, "stall_seconds": 30}})
        started = time.monotonic()
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        connection.request("GET", "/ps5/app.bin")
        reply = connection.getresponse()
        self.assertEqual(reply.read(10), self.big[:10])
        self.assertEqual(self.server.get("/ps5/version.json")[0], 200)
        connection.close()
        self.assertLess(time.monotonic() - started, 10)
        # Stopping does not wait for the stalled reply.
        self.assertEqual(self.server.stop(), 0)

    def test_stops_on_sigterm_whenever_it_comes(self):
        # SIGTERM may come at any moment of the server's loop; each one must end it.
        servers = [Server(self.root, "--max-seconds", "60", port_file=os.path.join(self.scratch.name, f"port-{i}"))
                   for i in range(8)]
        for server in servers:
            self.addCleanup(server.stop)
        codes = []
        for server in servers:
            time.sleep(random.uniform(0, 0.25))
            server.process.terminate()
        for server in servers:
            try:
                codes.append(server.process.wait(timeout=10))
            except subprocess.TimeoutExpired:
                codes.append("still running after 10 s")
        self.assertEqual(codes, [0] * len(servers))

    def test_stops_after_its_time_limit(self):
        short = Server(os.path.join(self.root, "ps5"), "--max-seconds", "0.5")
        self.assertEqual(short.process.wait(timeout=10), 0)


def der_signature(raw):
    """The 64-byte r || s form as the DER that openssl verifies."""
    def integer(value):
        value = value.lstrip(b"\0") or b"\0"
        if value[0] & 0x80:
            value = b"\0" + value
        return b"\x02" + bytes([len(value)]) + value
    body = integer(raw[:32]) + integer(raw[32:])
    return b"\x30" + bytes([len(body)]) + body


class FeedMakerTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = self.scratch.name
        self.key = os.path.join(self.dir, "private.pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", self.key],
                       check=True, capture_output=True)
        self.source = os.path.join(self.dir, "files")
        os.makedirs(self.source)
        self.contents = {"TavirelPS5.exe": b"app", "nvcvimage.dll": b"x" * 5000, "a b.ttf": b""}
        for name, data in self.contents.items():
            with open(os.path.join(self.source, name), "wb") as f:
                f.write(data)
        self.out = os.path.join(self.dir, "feed", "ps5")

    def tearDown(self):
        self.scratch.cleanup()

    def make(self, *extra):
        return subprocess.run([sys.executable, MAKER, self.source, self.out, "--version", "1.2.3",
                               "--base-url", "http://127.0.0.1:8080/ps5/", "--key", self.key, *extra],
                              capture_output=True, text=True, timeout=60)

    def test_writes_a_signed_manifest_of_the_files_in_the_given_order(self):
        result = self.make("--order", "nvcvimage.dll", "TavirelPS5.exe", "--optional", "nvcvimage.dll")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out, "version.json"), "rb") as f:
            raw = f.read()
        manifest = json.loads(raw)
        self.assertEqual(manifest["version"], "1.2.3")
        self.assertEqual([e["name"] for e in manifest["files"]], ["nvcvimage.dll", "TavirelPS5.exe", "a b.ttf"])
        for entry in manifest["files"]:
            data = self.contents[entry["name"]]
            self.assertEqual(entry["sha256"], hashlib.sha256(data).hexdigest())
            self.assertEqual(entry["size"], len(data))
            self.assertEqual(entry.get("optional", False), entry["name"] == "nvcvimage.dll")
            with open(os.path.join(self.out, entry["name"]), "rb") as f:
                self.assertEqual(f.read(), data)
        self.assertEqual(manifest["files"][2]["url"], "http://127.0.0.1:8080/ps5/a%20b.ttf")

        # The signature is what the setup checks: Base64 of r || s over the exact bytes.
        with open(os.path.join(self.out, "version.json.sig")) as f:
            signature = base64.b64decode(f.read().strip(), validate=True)
        self.assertEqual(len(signature), 64)
        public = os.path.join(self.dir, "public.pem")
        der = os.path.join(self.dir, "signature.der")
        subprocess.run(["openssl", "ec", "-in", self.key, "-pubout", "-out", public], check=True, capture_output=True)
        with open(der, "wb") as f:
            f.write(der_signature(signature))
        verify = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public, "-signature", der,
                                 os.path.join(self.out, "version.json")], capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)

    def test_refuses_names_it_does_not_have(self):
        self.assertNotEqual(self.make("--order", "missing.dll").returncode, 0)
        self.assertNotEqual(self.make("--optional", "missing.dll").returncode, 0)


if __name__ == "__main__":
    unittest.main()
