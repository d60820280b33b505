#!/usr/bin/env python3
"""Makes a signed update feed from a folder of files, for tests and the demo.

    feed-maker.py SOURCE_DIR OUT_DIR --version 1.2.3 --base-url http://127.0.0.1:PORT/ps5
                  --key PRIVATE.pem [--order NAME ...] [--optional NAME ...]
                  [--min-version V] [--notes TEXT]

Copies the files of SOURCE_DIR (not its sub-folders) into OUT_DIR, writes OUT_DIR/version.json
listing them (sha256, size, url = base URL + "/" + name, "optional": true for the names given
with --optional) and signs it with tools/feed-signer.py into OUT_DIR/version.json.sig.
Files are listed in the --order given; names not named there follow in sorted order. Serve
OUT_DIR with feed-server.py so that the base URL reaches it.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def ordered_names(source, order):
    present = sorted(n for n in os.listdir(source) if os.path.isfile(os.path.join(source, n)))
    missing = [n for n in order if n not in present]
    if missing:
        sys.exit(f"feed-maker: not in {source}: {', '.join(missing)}")
    return list(dict.fromkeys(order)) + [n for n in present if n not in order]


def main():
    parser = argparse.ArgumentParser(description="Make a signed feed folder.")
    parser.add_argument("source", help="folder whose files the feed lists")
    parser.add_argument("out", help="feed folder to write (version.json, its signature, the files)")
    parser.add_argument("--version", required=True)
    parser.add_argument("--base-url", required=True, help="URL under which OUT_DIR is served")
    parser.add_argument("--key", required=True, help="private signing key, PEM")
    parser.add_argument("--order", nargs="*", default=[], help="names to list first, in this order")
    parser.add_argument("--optional", action="append", default=[], help="a name to mark optional")
    parser.add_argument("--min-version")
    parser.add_argument("--notes")
    args = parser.parse_args()

    if os.path.realpath(args.source) == os.path.realpath(args.out):
        sys.exit("feed-maker: the source and the feed folder must differ")
    names = ordered_names(args.source, args.order)
    unknown = [n for n in args.optional if n not in names]
    if unknown:
        sys.exit(f"feed-maker: --optional names no file: {', '.join(unknown)}")
    base = args.base_url.rstrip("/")

    os.makedirs(args.out, exist_ok=True)
    files = []
    for name in names:
        source = os.path.join(args.source, name)
        target = os.path.join(args.out, name)
        shutil.copyfile(source, target)
        entry = {
            "name": name,
            "sha256": sha256_of(target),
            "size": os.path.getsize(target),
            "url": f"{base}/{urllib.parse.quote(name)}",
        }
        if name in args.optional:
            entry["optional"] = True
        files.append(entry)

    manifest = {"version": args.version, "files": files}
    if args.min_version is not None:
        manifest["min_version"] = args.min_version
    if args.notes is not None:
        manifest["notes"] = args.notes
    manifest_path = os.path.join(args.out, "version.json")
    with open(manifest_path, "w", encoding="utf-8", newline="\n") as f:
        json.dump(manifest, f, indent=2, ensure_ascii=False)
        f.write("\n")

    signer = os.path.join(HERE, "feed-signer.py")
    result = subprocess.run([sys.executable, signer, args.key, manifest_path, manifest_path + ".sig"])
    if result.returncode != 0:
        sys.exit(f"feed-maker: feed-signer.py failed with exit code {result.returncode}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
