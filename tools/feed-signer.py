#!/usr/bin/env python3
"""Signs a feed manifest for the setup.

    feed-signer.py KEY.pem version.json [out]

Writes the detached signature of version.json (default: version.json's path + ".sig"): the
standard Base64 text, without a line break, of the 64-byte ECDSA P-256 SHA-256 signature in
fixed form (r then s, 32 bytes each, big-endian), over the file's exact bytes. KEY.pem is the
P-256 private key in PEM form; a build without a key of its own has its test key at
<build>/feed-test-key/private.pem. The signing itself is done by the openssl command line.
"""
import argparse
import base64
import subprocess
import sys

COORDINATE_SIZE = 32


class SignatureFormError(Exception):
    pass


def der_length(der, at):
    """Reads a DER length at `at`; returns (length, offset after it)."""
    first = der[at]
    if first < 0x80:
        return first, at + 1
    count = first & 0x7F
    if count == 0 or count > 2 or at + 1 + count > len(der):
        raise SignatureFormError("unexpected DER length")
    return int.from_bytes(der[at + 1:at + 1 + count], "big"), at + 1 + count


def der_integer(der, at):
    """Reads a DER INTEGER at `at` as COORDINATE_SIZE big-endian bytes; returns (bytes, next offset)."""
    if der[at] != 0x02:
        raise SignatureFormError("expected an INTEGER")
    length, at = der_length(der, at + 1)
    value = der[at:at + length]
    if len(value) != length:
        raise SignatureFormError("INTEGER cut short")
    # DER puts a zero byte before a value whose top bit is set, and drops leading zeros.
    value = value.lstrip(b"\x00")
    if len(value) > COORDINATE_SIZE:
        raise SignatureFormError("INTEGER too large for P-256")
    return value.rjust(COORDINATE_SIZE, b"\x00"), at + length


def fixed_form(der):
    """The r || s form of a DER ECDSA-Sig-Value (SEQUENCE of two INTEGERs)."""
    if len(der) < 2 or der[0] != 0x30:
        raise SignatureFormError("expected a SEQUENCE")
    length, at = der_length(der, 1)
    if at + length != len(der):
        raise SignatureFormError("SEQUENCE length does not match")
    r, at = der_integer(der, at)
    s, at = der_integer(der, at)
    if at != len(der):
        raise SignatureFormError("bytes after the signature")
    return r + s


def sign(key_path, manifest_path):
    """The Base64 text of the fixed-form signature of the file at manifest_path."""
    result = subprocess.run(
        ["openssl", "dgst", "-sha256", "-binary", "-sign", key_path, manifest_path],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        raise RuntimeError("openssl could not sign: " + result.stderr.decode(errors="replace").strip())
    return base64.b64encode(fixed_form(result.stdout)).decode("ascii")


def main(argv):
    parser = argparse.ArgumentParser(
        prog="feed-signer.py",
        description="Writes the detached signature of a feed manifest: standard Base64 of the "
                    "64-byte ECDSA P-256 SHA-256 signature (r then s) of the file's exact bytes.",
        epilog="Example: feed-signer.py build/win64/feed-test-key/private.pem feed/version.json")
    parser.add_argument("key", metavar="KEY.pem", help="P-256 private key in PEM form")
    parser.add_argument("manifest", metavar="version.json", help="the manifest to sign, as served")
    parser.add_argument("out", nargs="?", help="where to write the signature (default: the manifest's path + .sig)")
    arguments = parser.parse_args(argv)
    out = arguments.out if arguments.out else arguments.manifest + ".sig"
    try:
        text = sign(arguments.key, arguments.manifest)
    except (RuntimeError, SignatureFormError, OSError) as error:
        print("feed-signer.py: " + str(error), file=sys.stderr)
        return 1
    with open(out, "w", encoding="ascii", newline="") as file:
        file.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
