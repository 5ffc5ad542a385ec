#!/usr/bin/env python3
"""A paused game keeps its last picture, under the in-game menu too, in every
renderer (the product flavour in a 640 x 480 window on a private X server):

  check_paused.py EXE ROM DISC GOLDEN

For software, OpenGL and Vulkan: paused at frame 301 (a debug client's
pause: the pause loop presents on its own), the window two seconds later
still shows frame 300 (the golden picture, letterboxed, nearest, within a
5-bit step and filtering but for 2 % of its pixels: the OpenGL presenter
samples texel centres); with F1's menu
open over the paused game (waited for on the window: it changes most of it),
the picture still shows beside the menu's box (the window's left band, which
the menu leaves uncovered, is not black).

The software run plays from power-on and saves the machine 30 frames
before; the OpenGL and Vulkan runs load that state as soon as they run and
play on to frame 301's guest cycle count.

One line per fact; status 0 when all hold, 1 otherwise, 77 without Xvfb.
"""
import os
import subprocess
import sys
import time

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from check_demo import GOLDEN_FRAME, on_private_x  # noqa: E402
from demo_run import DemoRun, RunFailed, copy_slot  # noqa: E402
from ktest_util import poll, windows_of  # noqa: E402


# The first run (software, from power-on) saves the machine here; the others
# load that state as soon as they run and play on from it to frame 301,
# instead of playing the same frames again (the golden picture shows it is
# the same frame).
SAVE_FRAME = GOLDEN_FRAME - 30


def rgb(path):
    """A PNG's pixels as rows of (r, g, b) integers."""
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.int64)


def off_pixels(shot, golden):
    """Pixels of the window that are not the golden picture as a 4:3
    letterboxed, nearest-scaled present shows it (more than 24 apart in a
    channel: a 5-bit step and filtering), and the window's size."""
    px, g = rgb(shot), rgb(golden)
    (h, w), (gh, gw) = px.shape[:2], g.shape[:2]
    bw, bh = (h * 4 // 3, h) if h * 4 <= w * 3 else (w, w * 3 // 4)
    ox, oy = (w - bw) // 2, (h - bh) // 2
    want = g[np.arange(bh) * gh // bh][:, np.arange(bw) * gw // bw]
    off = int((np.abs(px[oy:oy + bh, ox:ox + bw] - want).max(axis=2) > 24).sum())
    return off, bw * bh


# The share of the window that F1's menu changes at least (its box and the
# game dimmed around it change about half of a 640 x 480 window).
MENU_SHARE = 0.2


def changed_share(shot, before):
    """The share of the window's pixels more than 24 apart in a channel
    between two captures of it."""
    a, b = rgb(shot), rgb(before)
    if a.shape != b.shape:
        return 1.0
    return float((np.abs(a - b).max(axis=2) > 24).mean())


def band_brightness(shot, width):
    px = rgb(shot)
    h, w = px.shape[:2]
    return int(px[:, :min(width, w)].sum()) / (3.0 * 255 * h * min(width, w))


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    exe, rom, disc, golden = (os.path.abspath(a) for a in argv[1:5])

    def body(c, display, work):
        xenv = dict(os.environ, DISPLAY=display)
        start = None
        for renderer in ("software", "opengl", "vulkan"):
            folder = os.path.join(work, renderer)
            os.makedirs(os.path.join(folder, "data"))
            if start and not copy_slot(start[0], os.path.join(folder, "data")):
                raise RunFailed("no saved state in %s" % start[0])
            env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy"}
            with DemoRun(exe, rom, disc, folder, env=env, mode=["--windowed", "--renderer", renderer]) as run:
                run.hold()
                if start:
                    # Frame 301's machine from the first run's saved state.
                    run.play_to_cycle(run.savestate_step("load"), start[1])
                    c.check(run.cycles() == start[1], "%s: from the saved state the run reaches frame %d's guest "
                            "cycle count (%d, %d)" % (renderer, GOLDEN_FRAME + 1, run.cycles(), start[1]))
                else:
                    run.pause_at(SAVE_FRAME)
                    run.savestate_step("save", SAVE_FRAME)
                    run.pause_at(GOLDEN_FRAME + 1)
                    start = (run.data, run.cycles())
                time.sleep(2)
                wid = windows_of(run.proc.pid, display, visible_only=True)[0]
                paused = os.path.join(folder, "paused.png")
                subprocess.run(["import", "-window", wid, "PNG24:" + paused], env=xenv, check=True, timeout=30)
                off, area = off_pixels(paused, golden)
                c.check(off <= area // 50, "%s: paused, the window still shows frame %d (%d of %d pixels off)"
                        % (renderer, GOLDEN_FRAME, off, area))
                subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=xenv, check=True, timeout=20)
                paused_frame = run.frame()
                run.resume()
                # F1 is read by the running game's frames: it is pressed once
                # the game plays again (two frames on), not on a fixed delay.
                c.check(poll(lambda: run.frame() >= paused_frame + 2, 10, 0.02),
                        "%s: the game plays again after the pause" % renderer)
                subprocess.run(["xdotool", "key", "F1"], env=xenv, check=True, timeout=20)
                menu = os.path.join(folder, "menu.png")

                def capture():
                    subprocess.run(["import", "-window", wid, "PNG24:" + menu], env=xenv, check=True, timeout=30)
                    return changed_share(menu, paused)
                # The menu's time to show (its first frame under llvmpipe or
                # lavapipe can take seconds) is waited for on the window
                # itself: until the menu's box and the dimmed game around it
                # change most of it. Then the window is taken again a moment
                # later, so that a picture lost after the menu's first
                # presents is seen too.
                poll(lambda: capture() > MENU_SHARE, 20, 0.2)
                time.sleep(0.5)
                share = capture()
                c.check(share > MENU_SHARE, "%s: F1's menu shows over the paused picture (%.2f of the window changed)"
                        % (renderer, share))
                bright = band_brightness(menu, 60)
                c.check(bright > 0.01, "%s: under the menu the game's picture still shows (left band brightness %.3f)"
                        % (renderer, bright))
                run.quit()

    return on_private_x("1280x1024x24", "kestralon_paused_", body)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
