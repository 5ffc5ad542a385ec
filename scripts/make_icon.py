#!/usr/bin/env python3
"""Draws the program's window icon, kestralon.png: a 64 x 64 RGBA picture of a
white "K" on a rust-red disc with a dark rim, written as a PNG with zlib.

usage: make_icon.py OUTPUT.png
"""
import math
import struct
import sys
import zlib

SIZE = 64


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2.0
    r = math.hypot(x - cx, y - cy)
    if r > 31.5:
        return (0, 0, 0, 0)
    alpha = 255 if r <= 30.5 else int(255 * (31.5 - r))
    if r > 28.0:
        return (60, 24, 16, alpha)
    # The letter: a stem and two diagonal strokes meeting at the middle.
    u, v = x - 18, y - 14
    stem = 0 <= u <= 7 and 0 <= v <= 35
    d_up = abs((v - 18) + (u - 7) * 1.05) <= 4.5 and 5 <= u <= 26 and -1 <= v <= 19
    d_down = abs((v - 18) - (u - 7) * 1.05) <= 4.5 and 5 <= u <= 26 and 17 <= v <= 36
    if stem or d_up or d_down:
        return (250, 244, 232, 255)
    return (178, 64, 36, 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = b""
    for y in range(SIZE):
        rows += b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
