#!/usr/bin/env python3
"""Draws the setup's logo: a blue rounded square with a white play mark, 256 by 256 RGBA.

    python3 tools/make-logo.py assets/logo.png

The mark must read at 52 points on the window's dark header and as a small window icon, so it
is one bold shape on one colour. Edges are anti-aliased by 4x4 supersampling.
"""
import math
import struct
import sys
import zlib

SIZE = 256
SAMPLES = 4
TOP = (58, 130, 247)      # blue, lighter at the top
BOTTOM = (31, 88, 214)
CORNER = 56
MARGIN = 8


def inside_rounded_square(x, y):
    lo, hi = MARGIN, SIZE - MARGIN
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + CORNER), hi - CORNER)
    cy = min(max(y, lo + CORNER), hi - CORNER)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2


# A play triangle pointing right, its centroid on the square's centre.
TRIANGLE = [(98.0, 74.0), (98.0, 182.0), (190.0, 128.0)]


def inside_triangle(x, y):
    def side(a, b):
        return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])
    a, b, c = TRIANGLE
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def pixel(px, py):
    square = mark = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if inside_rounded_square(x, y):
                square += 1
                if inside_triangle(x, y):
                    mark += 1
    total = SAMPLES * SAMPLES
    if square == 0:
        return (0, 0, 0, 0)
    t = py / (SIZE - 1)
    base = [TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)]
    white = mark / square
    rgb = [round(base[i] * (1 - white) + 255 * white) for i in range(3)]
    return (*rgb, round(255 * square / total))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-logo.py OUTPUT.png")
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[1], "wb") as out:
        out.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
