#!/usr/bin/env python3
"""Draws the launcher's pictures into OUTPUT_DIR (the assets/img folder beside
the executable): the box-art placeholder, the three controller pictures, the
brand marks, the four verdict badges and the memory card as 32-bit TGA
files, and the flag sheet flags.png (26 x 26 cells of 24 x 16 pixels, row =
first letter of the ISO 3166-1 code, column = second letter; only a few
plain-striped flags are drawn, every other cell is transparent).

usage: make_launcher_images.py OUTPUT_DIR
"""
import math
import os
import struct
import sys
import zlib

CLEAR = (0, 0, 0, 0)


def write_tga(path, width, height, pixel):
    # Uncompressed true colour, 32 bits, rows from the top (descriptor 0x28).
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    body = bytearray()
    for y in range(height):
        for x in range(width):
            r, g, b, a = pixel(x, y)
            body += bytes((b, g, r, a))
    with open(path, "wb") as f:
        f.write(head + bytes(body))


def write_png(path, width, height, pixel):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows += bytes(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def rounded_box(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return math.hypot(x - cx, y - cy) <= r


def boxart(x, y):
    # A dark case with a lighter frame and a disc in the middle.
    if x < 6 or y < 6 or x > 249 or y > 249:
        return (70, 78, 96, 255)
    d = math.hypot(x - 128, y - 140)
    if 14 < d < 72:
        return (150, 160, 182, 255)
    return (28, 32, 44, 255)


def pad(analog):
    body = (206, 208, 214, 255)
    dark = (60, 64, 74, 255)

    def pixel(x, y):
        grips = math.hypot(x - 80, y - 140) < 52 or math.hypot(x - 240, y - 140) < 52
        if not (rounded_box(x, y, 30, 40, 290, 130, 36) or grips):
            return CLEAR
        # D-pad cross on the left, four face buttons on the right.
        if (abs(x - 82) < 8 and abs(y - 86) < 26) or (abs(y - 86) < 8 and abs(x - 82) < 26):
            return dark
        for bx, by in ((238, 66), (238, 106), (218, 86), (258, 86)):
            if math.hypot(x - bx, y - by) < 10:
                return dark
        if analog and (math.hypot(x - 128, y - 132) < 17 or math.hypot(x - 192, y - 132) < 17):
            return dark
        return body

    return pixel


def disc_mark(x, y):
    d = math.hypot(x - 63.5, y - 63.5)
    if d > 60:
        return CLEAR
    if d < 10:
        return CLEAR
    if d < 18:
        return (236, 238, 244, 255)
    return (52, 98, 190, 255) if (x + y) % 64 < 32 else (64, 116, 210, 255)


def verdict(colour, mark):
    def pixel(x, y):
        d = math.hypot(x - 15.5, y - 15.5)
        if d > 15:
            return CLEAR
        white = (250, 250, 250, 255)
        u, v = x - 15.5, y - 15.5
        if mark == "ok" and ((abs(v - (-u * 1.1 + 2)) < 2.2 and -2 < u < 9) or (abs(v - (u + 4)) < 2.2 and -8 < u < 0)):
            return white
        if mark == "warn" and abs(u) < 2 and (-9 < v < 3 or 5 < v < 9):
            return white
        if mark == "bad" and (abs(u - v) < 2.4 or abs(u + v) < 2.4) and abs(u) < 8:
            return white
        if mark == "none" and abs(v) < 2 and abs(u) < 8:
            return white
        return colour

    return pixel


def memcard(x, y):
    if not rounded_box(x, y, 2, 2, 61, 77, 5) or (x > 44 and y < 18 and x - 44 > y):
        return CLEAR
    if 10 < x < 54 and 52 < y < 70:
        return (214, 184, 96, 255)
    return (96, 100, 112, 255)


# Flags drawn as stripes: (code, vertical, colours).
FLAGS = [
    ("FR", True, [(0, 85, 164), (255, 255, 255), (239, 65, 53)]),
    ("IT", True, [(0, 146, 70), (255, 255, 255), (206, 43, 55)]),
    ("IE", True, [(22, 155, 98), (255, 255, 255), (255, 136, 62)]),
    ("BE", True, [(0, 0, 0), (253, 218, 36), (239, 51, 64)]),
    ("DE", False, [(0, 0, 0), (221, 0, 0), (255, 206, 0)]),
    ("NL", False, [(174, 28, 40), (255, 255, 255), (33, 70, 139)]),
    ("AT", False, [(237, 41, 57), (255, 255, 255), (237, 41, 57)]),
    ("RU", False, [(255, 255, 255), (0, 57, 166), (213, 43, 30)]),
    ("UA", False, [(0, 87, 183), (255, 215, 0)]),
    ("PL", False, [(255, 255, 255), (220, 20, 60)]),
]
CELL_W, CELL_H = 24, 16


def flag_sheet():
    cells = {}
    for code, vertical, colours in FLAGS:
        cells[(ord(code[0]) - 65, ord(code[1]) - 65)] = (vertical, colours)
    cells[(ord("J") - 65, ord("P") - 65)] = "JP"

    def pixel(x, y):
        cell = cells.get((y // CELL_H, x // CELL_W))
        if cell is None:
            return CLEAR
        u, v = x % CELL_W, y % CELL_H
        if cell == "JP":
            return (188, 0, 45, 255) if math.hypot(u - 11.5, v - 7.5) < 4.8 else (255, 255, 255, 255)
        vertical, colours = cell
        n = len(colours)
        i = u * n // CELL_W if vertical else v * n // CELL_H
        return colours[i] + (255,)

    return pixel


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_tga(os.path.join(out, "boxart.tga"), 256, 256, boxart)
    write_tga(os.path.join(out, "pad.tga"), 320, 200, pad(True))
    write_tga(os.path.join(out, "pad_analog.tga"), 320, 200, pad(True))
    write_tga(os.path.join(out, "pad_digital.tga"), 320, 200, pad(False))
    write_tga(os.path.join(out, "brand_psx.tga"), 128, 128, disc_mark)
    write_tga(os.path.join(out, "brand_mark.tga"), 128, 128, disc_mark)
    for name, colour in (("ok", (46, 160, 67, 255)), ("warn", (214, 150, 20, 255)), ("bad", (200, 48, 48, 255)),
                         ("none", (110, 116, 128, 255))):
        write_tga(os.path.join(out, "verdict_%s.tga" % name), 32, 32, verdict(colour, name))
    write_tga(os.path.join(out, "memcard.tga"), 64, 80, memcard)
    write_png(os.path.join(out, "flags.png"), 26 * CELL_W, 26 * CELL_H, flag_sheet())


if __name__ == "__main__":
    main()
