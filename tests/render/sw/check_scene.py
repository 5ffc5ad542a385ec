#!/usr/bin/env python3
"""Checks a VRAM dump of the rasteriser's reference scene.

    check_scene.py DUMP GOLDEN [--png OUT]
    check_scene.py --run DUMPER DUMP GOLDEN     (runs DUMPER DUMP first)
    check_scene.py --update DUMP GOLDEN         (writes GOLDEN from DUMP after
                                                 the hand-computed checks pass)

DUMP is raw VRAM, 1024 x 512 little-endian 15-bit pixels (bits 0-4 red, 5-9
green, 10-14 blue, bit 15 mask): what `ffmpeg -f rawvideo -pixel_format
bgr555le -video_size 1024x512` reads. GOLDEN is the same, gzip-compressed.

The golden image is only trusted because of the pixel table below: every
expected colour is worked out by hand from the scene description in
tests/guest/gpu_scene/gpu_scene.h, not taken from the rasteriser. Both the
golden image and the dump must match the table, and the dump must match the
golden image word for word.
"""
import gzip
import struct
import subprocess
import sys
import zlib

W, H = 1024, 512


def rgb(r, g, b, m=0):
    return r | g << 5 | b << 10 | m << 15


BG = rgb(4, 4, 4)  # 0x20 >> 3 in each component
RED, GREEN, BLUE = rgb(31, 0, 0), rgb(0, 31, 0), rgb(0, 0, 31)


def clut4(i):
    return 0 if i == 0 else rgb(i * 2, 0, 31 - i * 2)


def clut8(i):
    return rgb(i & 31, 31 - (i & 31), i >> 3)


def tex15(u, v):
    return rgb(u * 2, v * 2, 0, 1 if u >= 8 else 0)


def mod(c, f):  # one component under a 5-bit modulation factor
    return 31 if c * f > 511 else (c * f) >> 4


# (x, y, expected, why)
EXPECTED = [
    # Flat red triangle (10,10) (60,10) (10,60): top-left fill rule.
    (10, 10, RED, "flat triangle top-left vertex"),
    (59, 10, RED, "flat triangle: last pixel of row 10"),
    (60, 10, BG, "flat triangle: right edge not drawn"),
    (10, 59, RED, "flat triangle: last row"),
    (10, 60, BG, "flat triangle: bottom row not drawn"),
    (19, 20, RED, "red left of the green triangle"),
    # Additive green 16 over red: (31, 16, 0).
    (25, 25, rgb(31, 16, 0), "additive blend over red"),
    (20, 20, rgb(31, 16, 0), "additive triangle top-left vertex"),
    # Gouraud red (70,10), green (130,10), blue (70,70).
    (70, 10, RED, "Gouraud vertex colour"),
    (100, 10, rgb(31 - 15, 15, 0), "Gouraud half way along row 10: 31 + trunc(-15.5), trunc(15.5)"),
    (70, 40, rgb(31 - 15, 0, 15), "Gouraud half way down the long edge"),
    # Blue quad averaged with the background: ((4+0)>>1, (4+0)>>1, (4+31)>>1).
    (140, 10, rgb(2, 2, 17), "averaged quad corner"),
    (199, 49, rgb(2, 2, 17), "averaged quad last pixel"),
    (200, 49, BG, "averaged quad right edge"),
    (199, 50, BG, "averaged quad bottom edge"),
    # 4-bit sprite at (10,80): texel u is palette index u; index 0 transparent.
    (10, 85, BG, "4-bit index 0 is transparent"),
    (15, 85, clut4(5), "4-bit texel u 5 (nibble 1 of halfword 1)"),
    (25, 95, clut4(15), "4-bit texel u 15"),
    # 8-bit triangle (40,80) uv 0,0 / (56,80) uv 16,0 / (40,96) uv 0,16.
    (45, 80, clut8(5), "8-bit texel (5, 0)"),
    (43, 88, clut8(8 * 16 + 3), "8-bit texel (3, 8)"),
    # 15-bit sprite at (100,80), subtractive: u >= 8 texels have bit 15 and blend.
    (100, 80, BG, "15-bit texel 0x0000 is transparent"),
    (103, 85, tex15(3, 5), "15-bit texel without bit 15: not blended"),
    (109, 81, rgb(0, 2, 4, 1), "subtractive: (4-18, 4-2, 4-0) clamped, bit 15 kept"),
    (109, 85, rgb(0, 0, 4, 1), "subtractive clamps at 0"),
    # Modulated (31, 16, 0) 15-bit triangle at (130,80).
    (130, 80, BG, "modulated: texel 0x0000 transparent"),
    (133, 80, rgb(mod(6, 31), 0, 0), "modulated texel (3, 0)"),
    (131, 88, rgb(mod(2, 31), mod(16, 16), 0), "modulated texel (1, 8)"),
    (140, 80, rgb(mod(20, 31), 0, 0, 1), "modulated texel (10, 0): saturates, bit 15 kept"),
    # Texture window: u becomes (u & 7) | 8.
    (163, 82, tex15(11, 2), "window folds u 3 to 11"),
    (168, 80, tex15(8, 0), "window folds u 8 to 8"),
    (175, 95, tex15(15, 15), "window folds u 15 to 15"),
    # Rectangles.
    (200, 110, rgb(31, 31, 0), "yellow rectangle corner"),
    (229, 129, rgb(31, 31, 0), "yellow rectangle last pixel"),
    (230, 110, BG, "yellow rectangle right edge"),
    (200, 130, BG, "yellow rectangle bottom edge"),
    (250, 110, rgb(31, 31, 31), "white dot"),
    (251, 110, BG, "dot is one pixel"),
    (267, 117, rgb(31, 0, 31), "8 x 8 magenta sprite last pixel"),
    (268, 110, BG, "8 x 8 sprite right edge"),
    (285, 125, rgb(0, 31, 31), "16 x 16 cyan sprite last pixel"),
    (286, 110, BG, "16 x 16 sprite right edge"),
    # Lines: both end points drawn; shaded k = 15 of 30: 31 + trunc(-15.5), trunc(15.5).
    (10, 120, rgb(31, 31, 31), "line start"),
    (100, 150, rgb(31, 31, 31), "line end"),
    (110, 120, RED, "shaded line start"),
    (110, 135, rgb(16, 0, 15), "shaded line middle"),
    (110, 150, BLUE, "shaded line end"),
    # Mask set then mask check.
    (202, 152, GREEN | 0x8000, "mask set"),
    (207, 157, GREEN | 0x8000, "mask check keeps the masked pixel"),
    (212, 157, RED, "mask check writes open pixels (without bit 15)"),
    (207, 162, RED, "mask check writes open pixels below"),
    # Fill at (288,200) 16 x 16.
    (288, 200, GREEN, "fill corner"),
    (303, 215, GREEN, "fill last pixel"),
    (304, 200, BG, "fill right edge"),
    (287, 215, BG, "fill left edge"),
    # Copy of (10,10) 16 x 16 to (280,150), made after everything above.
    (280, 150, RED, "copy of the red corner"),
    (295, 165, rgb(31, 16, 0), "copy of the blended pixel (25,25)"),
    # Uploads outside the drawing area.
    (640, 0, 0x3210, "4-bit page halfword: indexes 0 1 2 3"),
    (705, 3, (3 * 16 + 2) | (3 * 16 + 3) << 8, "8-bit page halfword"),
    (770, 4, tex15(2, 4), "15-bit page texel"),
    (5, 480, clut4(5), "4-bit palette"),
    (200, 481, clut8(200), "8-bit palette"),
]


def load_raw(data):
    if len(data) != W * H * 2:
        sys.exit(f"check_scene: expected {W * H * 2} bytes, got {len(data)}")
    return struct.unpack(f"<{W * H}H", data)


def check_table(pixels, name):
    bad = 0
    for x, y, want, why in EXPECTED:
        got = pixels[y * W + x]
        if got != want:
            print(f"{name}: ({x},{y}) {why}: got {got:04X}, expected {want:04X}")
            bad += 1
    # Nothing is drawn outside the drawing area except the uploads.
    for y in range(H):
        for x in range(W):
            inside = x < 320 and y < 240
            upload = (640 <= x < 784 and y < 16) or (y in (480, 481) and x < 256)
            if not inside and not upload and pixels[y * W + x]:
                print(f"{name}: ({x},{y}) drawn outside the drawing area")
                return bad + 1
    return bad


def write_png(pixels, path, width=320, height=240):
    rows = b""
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            p = pixels[y * W + x]
            for c in (p & 31, (p >> 5) & 31, (p >> 10) & 31):
                row.append(c << 3 | c >> 2)
        rows += bytes(row)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows)))
        f.write(chunk(b"IEND", b""))


def main(argv):
    args = list(argv)
    update = "--update" in args
    if update:
        args.remove("--update")
    png = None
    if "--png" in args:
        i = args.index("--png")
        png = args[i + 1]
        del args[i:i + 2]
    if args and args[0] == "--run":
        subprocess.run([args[1], args[2]], check=True)
        args = args[2:]
    if len(args) != 2:
        sys.exit(__doc__)
    dump_path, golden_path = args
    with open(dump_path, "rb") as f:
        dump_bytes = f.read()
    dump = load_raw(dump_bytes)
    bad = check_table(dump, "dump")
    if png:
        write_png(dump, png)
    if update:
        if bad:
            sys.exit("check_scene: not updating the golden image: the dump fails the table")
        with gzip.open(golden_path, "wb", compresslevel=9) as f:
            f.write(dump_bytes)
        print(f"check_scene: wrote {golden_path}")
        return 0
    with gzip.open(golden_path, "rb") as f:
        golden = load_raw(f.read())
    bad += check_table(golden, "golden")
    diff = [i for i in range(W * H) if dump[i] != golden[i]]
    for i in diff[:10]:
        print(f"differs from the golden image at ({i % W},{i // W}): {dump[i]:04X} vs {golden[i]:04X}")
    if diff:
        print(f"{len(diff)} pixels differ from the golden image")
        bad += 1
    print("scene: golden image and hand-computed pixels " + ("differ" if bad else "agree"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
