#!/usr/bin/env python3
"""Texture banks in a played demo: the demo plugin's `bank` option, in the
product flavour with the OpenGL renderer in a window.

    check_demo_bank.py EXE ROM DISC GAME KESTMOD BUNDLED

demo-extras is installed and switched on with kestmod. Every vertical blank
its plugin draws a 16 x 16 triangle over the picture the demo just finished:
- "bank": from texture bank 0x0102, defined by the plugin's resolver when the
  renderer first asks, through a packet fed from a texture-packet arena;
- "precise": the same packet followed by a precision block of the same
  corners and flat weights (the GPU's sub-pixel path);
- "vram": from the same texels uploaded to a spare corner of VRAM, drawn by
  an ordinary packet.
Frame 300 as the window shows it is the same picture (compare -metric AE 0)
all three ways, and differs from frame 300 with the option "off" only where the
triangle lies. Status 0 when every check holds, 1 otherwise, 77 without an X
server.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_mods import ModsFolder, ae, check_main, run  # noqa: E402
from demo_run import RunFailed  # noqa: E402

FRAME = 300
TRIANGLE = (8, 40, 16)  # where the plugin draws (x, y, size)


def scaled(path, box):
    """The box in the window's pixels (the window shows 320 x 240 scaled)."""
    r = run(["identify", "-format", "%w", path])
    if r.returncode != 0:
        raise RunFailed("identify failed: %s" % r.stderr)
    k = int(r.stdout) // 320
    # Widened by one window pixel each way: the presenter's scaling may blend
    # the triangle's edge into its neighbours.
    return box[0] * k - 1, box[1] * k - 1, box[2] * k + 2


def crop(path, box, name):
    x, y, n = scaled(path, box)
    out = os.path.join(os.path.dirname(path), name)
    r = run(["convert", path, "-crop", "%dx%d+%d+%d" % (n, n, x, y), "+repage", out])
    if r.returncode != 0:
        raise RunFailed("convert failed: %s" % r.stderr)
    return out


def masked(path, box, name):
    """The picture with the triangle's square painted black."""
    x, y, n = scaled(path, box)
    out = os.path.join(os.path.dirname(path), name)
    r = run(["convert", path, "-fill", "black", "-draw", "rectangle %d,%d %d,%d" % (x, y, x + n, y + n), out])
    if r.returncode != 0:
        raise RunFailed("convert failed: %s" % r.stderr)
    return out


class Bank(ModsFolder):
    def __init__(self, c, args, work, display):
        self.exe, self.rom, self.disc, self.game, self.kestmod_path, bundled = args
        ModsFolder.__init__(self, c, self.exe, self.kestmod_path, bundled, work)
        self.env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_OVERLAY_AUTOCOMPILE_OFF": "1"}

    def boot(self, mode):
        self.tool("bank " + mode, "set", "demo-extras", "extras", "bank", mode)
        return self.window_frame(mode, FRAME, self.env)


def checks(argv, c, work, display):
    m = Bank(c, argv[1:], work, display)
    m.install_demo_extras()
    m.tool("enable", "enable", "demo-extras", "extras")
    off, _ = m.boot("off")
    bank, out = m.boot("bank")
    vram, _ = m.boot("vram")
    d = ae(bank, vram)
    c(d == 0, "frame %d drawn from the bank equals the one drawn from VRAM (AE %d)" % (FRAME, d), out[-3000:])
    precise, out = m.boot("precise")
    d = ae(precise, vram)
    c(d == 0, "with a precision block of the same corners it is the same picture (AE %d)" % d, out[-3000:])
    d = ae(crop(bank, TRIANGLE, "bank-tri.png"), crop(off, TRIANGLE, "off-tri.png"))
    c(d > TRIANGLE[2] * TRIANGLE[2] // 3, "the triangle is drawn (%d pixels differ from the plain frame)" % d)
    d = ae(masked(bank, TRIANGLE, "bank-rest.png"), masked(off, TRIANGLE, "off-rest.png"))
    c(d == 0, "nothing else in the frame changed (AE %d)" % d)


def main(argv):
    return check_main(argv, 7, __doc__, "kestralon_demo_bank_", checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
