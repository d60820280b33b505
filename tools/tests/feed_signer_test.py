#!/usr/bin/env python3
"""Tests of feed-signer.py: signatures checked back with the openssl command line."""
import base64
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIGNER = os.path.join(TOOLS, "feed-signer.py")

signer_source = importlib.util.spec_from_file_location("feed_signer", SIGNER)
feed_signer = importlib.util.module_from_spec(signer_source)
signer_source.loader.exec_module(feed_signer)


def der_integer(value):
    body = value.lstrip(b"\x00") or b"\x00"
    if body[0] & 0x80:
        body = b"\x00" + body
    return b"\x02" + bytes([len(body)]) + body


def der_signature(fixed):
    body = der_integer(fixed[:32]) + der_integer(fixed[32:])
    return b"\x30" + bytes([len(body)]) + body


def run(*args):
    return subprocess.run([sys.executable, SIGNER, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=30, check=False)


class FeedSignerTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.key = self.path("private.pem")
        self.public = self.path("public.pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", self.key],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "ec", "-in", self.key, "-pubout", "-out", self.public],
                       check=True, capture_output=True)
        self.manifest = self.path("version.json")
        with open(self.manifest, "wb") as f:
            f.write(b'{\r\n  "version": "1.0",\n  "files": []\n}\n')

    def tearDown(self):
        self.scratch.cleanup()

    def path(self, name):
        return os.path.join(self.scratch.name, name)

    def openssl_verifies(self, fixed):
        der_path = self.path("signature.der")
        with open(der_path, "wb") as f:
            f.write(der_signature(fixed))
        result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", self.public, "-signature", der_path,
                                 self.manifest], capture_output=True, check=False)
        return result.returncode == 0

    def test_writes_canonical_base64_of_r_and_s_beside_the_manifest(self):
        result = run(self.key, self.manifest)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.manifest + ".sig", "rb") as f:
            text = f.read()
        self.assertEqual(len(text), 88)
        self.assertTrue(text.endswith(b"=="))
        fixed = base64.b64decode(text, validate=True)
        self.assertEqual(base64.b64encode(fixed), text)
        self.assertTrue(self.openssl_verifies(fixed))

    def test_writes_to_the_path_given(self):
        out = self.path("elsewhere.sig")
        self.assertEqual(run(self.key, self.manifest, out).returncode, 0)
        self.assertTrue(os.path.exists(out))
        self.assertFalse(os.path.exists(self.manifest + ".sig"))

    def test_pads_short_integers_and_drops_der_sign_bytes(self):
        r = bytes(31) + b"\x01"          # DER writes it as one byte
        s = b"\xff" + bytes(30) + b"\x02"  # DER puts a zero byte before it
        self.assertEqual(feed_signer.fixed_form(der_signature(r + s)), r + s)

    def test_refuses_what_is_not_one_ecdsa_signature(self):
        good = der_signature(bytes(range(1, 65)))
        for der in (good + b"\x00", good[:-1], b"\x31" + good[1:], bytes(2),
                    b"\x30\x25\x02\x21\x01" + bytes(32) + b"\x02\x00"):
            with self.subTest(der=der.hex()):
                with self.assertRaises(feed_signer.SignatureFormError):
                    feed_signer.fixed_form(der)

    def test_a_missing_key_fails_with_a_message(self):
        result = run(self.path("missing.pem"), self.manifest)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"feed-signer.py: openssl could not sign", result.stderr)
        self.assertFalse(os.path.exists(self.manifest + ".sig"))

    def test_help_names_the_command_line(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"feed-signer.py [-h] KEY.pem version.json [out]", result.stdout)


if __name__ == "__main__":
    unittest.main()
