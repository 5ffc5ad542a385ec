#!/usr/bin/env python3
"""Checks the golden picture of the standard menu over the colour-bars guest.

    check_menu_golden.py GOLDEN                  checks the golden image
    check_menu_golden.py --update SHOT GOLDEN    checks SHOT, then makes it
                                                 the golden image

The golden image is only trusted because of the checks below: every colour is
worked out here from the guest program's description (tests/guest/video/
colour_bars.c), the menu's layout and the PlayStation look, not taken from
the renderer. Only the standard library is used.
"""
import os
import shutil
import struct
import sys
import zlib
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../support'))
from ktest_util import decode_png  # noqa: E402

W, H = 640, 480

# The guest picture: 320 x 224, eight bars 40 wide and a 64 x 64 sprite of
# 8 x 8 checks at (128, 80), shown doubled from line 16 of the window.
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
        (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]


def widen(v8):
    """A channel through the console's 15-bit colour: 5 bits, widened back."""
    v = v8 >> 3
    return (v << 3) | (v >> 2)


def guest(x, y):
    """The guest's colour at window pixel (x, y), black in the letterbox."""
    if y < 16 or y >= 16 + 448:
        return (0, 0, 0)
    px, py = x // 2, (y - 16) // 2
    if 128 <= px < 192 and 80 <= py < 144:
        check = ((px - 128) // 8 + (py - 80) // 8) & 1
        c = (0xF8, 0x80, 0x00) if check else (0x00, 0x00, 0x80)
        return tuple(widen(v) for v in c)
    return BARS[px // 40]


def dimmed(c):
    """The backdrop: black blended at alpha 130 over the guest."""
    return tuple(v * 125 // 255 for v in c)


def theme_rgb(r, g, b):
    """A theme colour as the software renderer truncates it."""
    import ctypes
    f = ctypes.c_float
    return tuple(int(f(f(v).value * f(255.0).value).value) for v in (r, g, b))


ACCENT = theme_rgb(0.180, 0.490, 1.0)
PANEL_BG = theme_rgb(0.071, 0.094, 0.149)
OSD_BG, OSD_TEXT = (0x20, 0x20, 0x20), (0xFF, 0xFF, 0xFF)

# S = 480 / 224 = 2: the panel is 488 wide at (76, 12), 456 high.
PANEL = (76, 12, 488, 456)
# The message "Saved slot 3": 12 characters, 16 + 8 wide, 24 high, at (8, 8).
MESSAGE = "Saved slot 3"
OSD = (8, 8, 16 * len(MESSAGE) + 8, 24)
TITLE = "GAME MENU"


def inside(rect, x, y):
    rx, ry, rw, rh = rect
    return rx <= x < rx + rw and ry <= y < ry + rh




def check(path):
    width, height, px = decode_png(path)
    errors = []

    def expect(cond, text):
        if not cond and len(errors) < 20:
            errors.append(text)

    expect((width, height) == (W, H), f"size {width}x{height}")
    if errors:
        return errors
    # Outside the panel and the message: the guest, dimmed by the backdrop.
    for y in range(H):
        for x in range(W):
            if inside(PANEL, x, y) or inside(OSD, x, y):
                continue
            expect(px[y][x] == dimmed(guest(x, y)),
                   f"backdrop at ({x},{y}): {px[y][x]} != {dimmed(guest(x, y))}")
    # The panel's outline: 2 pixels of the accent.
    px0, py0, pw, ph = PANEL
    outline = [(x, y) for x in range(px0, px0 + pw) for y in (py0, py0 + 1, py0 + ph - 2, py0 + ph - 1)]
    outline += [(x, y) for y in range(py0, py0 + ph) for x in (px0, px0 + 1, px0 + pw - 2, px0 + pw - 1)]
    for x, y in outline:
        if not inside(OSD, x, y):  # the message is drawn over the panel
            expect(px[y][x] == ACCENT, f"outline at ({x},{y}): {px[y][x]}")
    # The title: 10 x 14 glyphs every 12 pixels from (92, 28); each pixel is
    # the accent or the panel's fill (238 of 255 over the dimmed guest).
    accent_pixels = 0
    for y in range(28, 28 + 14):
        for x in range(92, 92 + 12 * len(TITLE)):
            if inside(OSD, x, y):
                continue
            under = dimmed(guest(x, y))
            fill = tuple((p * 238 + u * 17) // 255 for p, u in zip(PANEL_BG, under))
            if px[y][x] == ACCENT:
                accent_pixels += 1
                column = (x - 92) % 12
                expect(column < 10, f"title pixel in the gap at ({x},{y})")
                expect(TITLE[(x - 92) // 12] != " ", f"title pixel in the space at ({x},{y})")
            else:
                expect(px[y][x] == fill, f"title background at ({x},{y}): {px[y][x]} != {fill}")
    expect(accent_pixels >= 100, f"only {accent_pixels} title pixels")
    # The message box: dark grey with white glyphs, 2 x 2 pixels each, every
    # non-space character inking its 16 x 16 cell and the spaces nothing.
    ox, oy, ow, oh = OSD
    for y in range(oy, oy + oh):
        for x in range(ox, ox + ow):
            expect(px[y][x] in (OSD_BG, OSD_TEXT), f"message box at ({x},{y}): {px[y][x]}")
    for j, ch in enumerate(MESSAGE):
        cx, cy = ox + 4 + 16 * j, oy + 4
        ink = sum(px[y][x] == OSD_TEXT for y in range(cy, cy + 16) for x in range(cx, cx + 16))
        expect((ink > 0) == (ch != " "), f"character {j} {ch!r} inks {ink} pixels")
        expect(ink % 4 == 0, f"character {j} is not drawn in 2 x 2 blocks")
    for x in range(ox, ox + ow):
        expect(px[oy + oh][x] != OSD_BG and px[oy - 1][x] != OSD_BG, f"message box taller at x {x}")
    for y in range(oy, oy + oh):
        expect(px[y][ox - 1] != OSD_BG and px[y][ox + ow] != OSD_BG, f"message box wider at y {y}")
    return errors


def main(argv):
    if len(argv) == 4 and argv[1] == "--update":
        errors = check(argv[2])
        if not errors:
            shutil.copyfile(argv[2], argv[3])
            print(f"updated {argv[3]}")
    elif len(argv) == 2:
        errors = check(argv[1])
    else:
        print(__doc__)
        return 2
    for e in errors:
        print("FAIL:", e)
    if not errors:
        print("golden picture checks out")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
