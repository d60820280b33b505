#!/usr/bin/env python3
"""Runs a command beside a set of TLS test servers on 127.0.0.1, then stops them.

    tls_test_server.py COMMAND [ARGS...]

At start it makes, with openssl, a throw-away test root -> intermediate -> leaf chain for the
name "localhost", and an unrelated second root. Each server behaviour listens on a port of its
own; the command learns the ports and the roots from its environment:

  TAVIREL_TLS_ROOT, TAVIREL_TLS_OTHER_ROOT   paths of the two roots, DER
  TAVIREL_TLS_PORT_GOOD              full chain; a framed reply, then the TLS closing message
  TAVIREL_TLS_PORT_LEAF_ONLY         as GOOD, but the server sends its leaf without the intermediate
  TAVIREL_TLS_PORT_CUT_AFTER_REPLY   a whole reply without framing, then a bare TCP close
  TAVIREL_TLS_PORT_CUT_BEFORE_REPLY  reads the request, then a bare TCP close
  TAVIREL_TLS_PORT_OLD_PROTOCOL      as GOOD, but speaks only TLS 1.0 and 1.1

Request paths: /hello answers "hello over tls"; /big answers 300,000 bytes, byte i being i % 251;
/echo answers the request's body; anything else is a 404.
The command's exit code is this script's; it is stopped after 240 s.
"""
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import warnings

BIG_SIZE = 300_000


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder):
    def path(name):
        return os.path.join(folder, name)

    def write(name, text):
        with open(path(name), "w") as f:
            f.write(text)

    def root(name, subject):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"),
                "-out", path(name + ".pem"), "-days", "3", "-subj", subject,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        openssl("x509", "-in", path(name + ".pem"), "-outform", "DER", "-out", path(name + ".der"))

    def issue(name, subject, issuer, extensions, serial):
        write(name + ".ext", extensions)
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"),
                "-out", path(name + ".csr"), "-subj", subject)
        openssl("x509", "-req", "-in", path(name + ".csr"), "-CA", path(issuer + ".pem"),
                "-CAkey", path(issuer + ".key"), "-set_serial", str(serial), "-days", "2",
                "-extfile", path(name + ".ext"), "-out", path(name + ".pem"))

    root("root", "/CN=Tavirel Test Root")
    root("other-root", "/CN=Tavirel Other Test Root")
    issue("intermediate", "/CN=Tavirel Test Intermediate", "root",
          "basicConstraints=critical,CA:TRUE,pathlen:0\n"
          "keyUsage=critical,keyCertSign,cRLSign\n"
          "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n", 2)
    issue("leaf", "/CN=localhost", "intermediate",
          "basicConstraints=critical,CA:FALSE\n"
          "keyUsage=critical,digitalSignature,keyEncipherment\n"
          "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n"
          "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n", 3)
    with open(path("chain.pem"), "w") as chain:
        for name in ("leaf", "intermediate"):
            with open(path(name + ".pem")) as f:
                chain.write(f.read())
    return path


def reply_body(method_path, request_body):
    if method_path == "/hello":
        return 200, b"hello over tls"
    if method_path == "/big":
        return 200, bytes(i % 251 for i in range(BIG_SIZE))
    if method_path == "/echo":
        return 200, request_body
    return 404, b"not here"


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None
        data += piece
        if len(data) > 1 << 20:
            return None
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    words = lines[0].split()
    target = words[1] if len(words) > 1 else ""
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(body) < length:
        piece = conn.recv(65536)
        if not piece:
            return None
        body += piece
    return target, body[:length]


def serve_connection(raw, context, behaviour):
    raw.settimeout(10)
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (OSError, ssl.SSLError):
        raw.close()  # the client refused the handshake
        return
    try:
        request = read_request(conn)
        if request is None:
            return
        status, body = reply_body(*request)
        reason = "OK" if status == 200 else "Not Found"
        if behaviour == "cut_before_reply":
            conn.shutdown(socket.SHUT_RDWR)  # TCP only: no closing message
            return
        if behaviour == "cut_after_reply":
            conn.sendall(f"HTTP/1.1 {status} {reason}\r\nConnection: close\r\n\r\n".encode() + body)
            conn.shutdown(socket.SHUT_RDWR)
            return
        conn.sendall(f"HTTP/1.1 {status} {reason}\r\nContent-Length: {len(body)}\r\n"
                     f"Connection: close\r\n\r\n".encode() + body)
        try:
            conn.unwrap()  # sends close_notify; the client may just close without answering it
        except (OSError, ssl.SSLError):
            pass
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def make_context(path, chain, old_protocol=False):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if old_protocol:
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            context.minimum_version = ssl.TLSVersion.TLSv1
            context.maximum_version = ssl.TLSVersion.TLSv1_1
    context.load_cert_chain(certfile=path(chain), keyfile=path("leaf.key"))
    return context


def start_server(context, behaviour):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept_loop():
        while True:
            try:
                raw, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve_connection, args=(raw, context, behaviour), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener


def main():
    command = sys.argv[1:]
    if not command:
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="tavirel-tls-") as folder:
        path = make_certificates(folder)
        servers = {
            "GOOD": start_server(make_context(path, "chain.pem"), "good"),
            "LEAF_ONLY": start_server(make_context(path, "leaf.pem"), "good"),
            "CUT_AFTER_REPLY": start_server(make_context(path, "chain.pem"), "cut_after_reply"),
            "CUT_BEFORE_REPLY": start_server(make_context(path, "chain.pem"), "cut_before_reply"),
            "OLD_PROTOCOL": start_server(make_context(path, "chain.pem", old_protocol=True), "good"),
        }
        env = dict(os.environ)
        env["TAVIREL_TLS_ROOT"] = path("root.der")
        env["TAVIREL_TLS_OTHER_ROOT"] = path("other-root.der")
        for name, listener in servers.items():
            env["TAVIREL_TLS_PORT_" + name] = str(listener.getsockname()[1])
        try:
            return subprocess.run(command, env=env, timeout=240).returncode
        except subprocess.TimeoutExpired:
            print("tls_test_server.py: the command ran too long", file=sys.stderr)
            return 1
        finally:
            for listener in servers.values():
                listener.close()


if __name__ == "__main__":
    sys.exit(main())
