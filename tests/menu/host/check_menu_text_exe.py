#!/usr/bin/env python3
"""The on-screen display and the fallback "Game menu" show their texts whole
in the real program, in a 640 x 480 window and in fullscreen on 1920 x 1080.

usage: check_menu_text_exe.py EXE ROM MENU_FONTS_CPP [--shots DIR]

Runs EXE (the test flavour of the program) with the software presenter on
ROM (our colour-bars guest that keeps its picture up) on a private X server,
once windowed on a 640 x 480 screen and once fullscreen on a 1920 x 1080
one, keys pushed through the debug server, and reads what the presenter
showed (present_shot) back with the fonts of MENU_FONTS_CPP:
  - F8 with rewind off shows "Rewind is off <em dash> enable it in Settings"
    on one line, the em dash a bar across its cell;
  - F1 opens the Game menu: its title, and the footer's navigation hint on
    one line, whole ("...LEFT/RIGHT CHANGE ENTER ACCEPT", in the smaller
    glyphs that let it keep to one line);
  - Return enters the Disc section: the selected item's description whole.
The pictures are scaled by whatever the window does, so every glyph pixel is
read at the centre of where it lands. The private X server has no window
manager to carry out a fullscreen request, so the test places the
fullscreen window over the whole screen as one would (xdotool). --shots DIR
keeps the pictures there. Exits 77 (skipped) when Xvfb or xdotool is
missing.
"""
import os
import re
import shutil
import subprocess
import sys

from menu_exe_util import Checks, Install, ask, log, wait_for
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../support'))
from ktest_util import decode_png, free_port, shots_option, start_x, windows_of  # noqa: E402

SKIP = 77
EM_DASH = "\u2014"
REWIND_OFF = "Rewind is off " + EM_DASH + " enable it in Settings"
NAV_HINT = "UP/DOWN SELECT LEFT/RIGHT CHANGE ENTER ACCEPT"
DISC_HINT = "CHOOSE A DISC, THEN SELECT INSERT DISC AND RESUME."

OSD_BACKGROUND = (0x20, 0x20, 0x20)
OSD_GLYPH = (0xFF, 0xFF, 0xFF)
ACCENT = (0x2D, 0x7C, 0xFF)  # the PlayStation look's accent (panel outline, title)


def theme(r, g, b):
    """A theme colour as the software renderer truncates it (single precision)."""
    import ctypes
    f = ctypes.c_float
    return tuple(int(f(f(v).value * f(255.0).value).value) for v in (r, g, b))


BORDER = theme(0.157, 0.196, 0.282)  # the rules
MUTED = theme(0.494, 0.541, 0.639)   # the footer's hint


def fonts(path):
    """The glyph pictures of menu_fonts.cpp: {char: rows of '#'/'.'} for the
    95 printable ASCII characters, and the em dash's."""
    text = open(path).read()
    table = text.split("constexpr const char* kArt[95] = {")[1].split("};")[0]
    arts = re.findall(r'^\s*"([#. ]+)",', table, re.M)
    assert len(arts) == 95, "kArt holds %d pictures" % len(arts)
    glyphs = {chr(32 + i): art.split() for i, art in enumerate(arts)}
    glyphs[" "] = ["....."] * 7
    glyphs[EM_DASH] = re.search(r'kEmDash\[\] = "([#. ]+)"', text).group(1).split()
    return glyphs


def cell8(art):
    """An 8 x 8 cell: a 5-column picture one pixel in from the left, an
    8-column one filling it."""
    shift = 0 if len(art[0]) == 8 else 1
    rows = [[False] * 8 for _ in range(8)]
    for r, row in enumerate(art):
        for c, ch in enumerate(row):
            rows[r][c + shift] = ch == "#"
    return rows


class Picture:
    def __init__(self, path):
        self.w, self.h, self.px = decode_png(path)

    def box(self, colour, x0=0, y0=0, x1=None, y1=None):
        """The bounding box (x, y, w, h) of the pixels of `colour`, or None."""
        x1, y1 = x1 or self.w, y1 or self.h
        xs, ys = [], []
        for y in range(y0, y1):
            row = self.px[y]
            for x in range(x0, x1):
                if row[x] == colour:
                    xs.append(x)
                    ys.append(y)
        if not xs:
            return None
        return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def read_osd(pic, glyphs):
    """The one-line message of the on-screen display: its box (dark grey),
    24 pixels of the display's image high, each 16 x 16 cell read with the
    8 x 8 font (pixels doubled). (text, None) or (None, why)."""
    box = pic.box(OSD_BACKGROUND, 0, 0, pic.w, pic.h // 3)
    if not box:
        return None, "no message box"
    bx, by, bw, bh = box
    k = bh / 24.0
    cells = int(round(bw / k - 8)) // 16
    if abs(bw - k * (16 * cells + 8)) > k + 1:
        return None, "the box is %d x %d, not one line" % (bw, bh)
    masks = {ch: cell8(art) for ch, art in glyphs.items()}
    out = ""
    for j in range(cells):
        lit = [[pic.px[int(by + (4 + 2 * r + 1) * k)][int(bx + (4 + 16 * j + 2 * b + 1) * k)] == OSD_GLYPH
                for b in range(8)] for r in range(8)]
        out += next((ch for ch, m in masks.items() if m == lit), "#")
    return out.rstrip(), None


def read_menu(pic, glyphs):
    """The Game menu's picture (640 x 480, stretched over the picture area):
    the panel is found by its outline (488 x 456 at (76, 12) of the picture);
    every pixel of the picture is read at the centre of where it lands. The
    title, and the footer's lines below the lowest rule read from the text
    margin (x 92) with the 5 x 7 font at scale 2, or at scale 1 where a line
    reads whole only so (title, footer lines)."""
    box = pic.box(ACCENT)
    if not box:
        return None, []
    bx, by, bw, bh = box
    kx, ky = bw / 488.0, bh / 456.0

    def at(ix, iy):
        return pic.px[int(by + (iy - 12 + 0.5) * ky)][int(bx + (ix - 76 + 0.5) * kx)]

    masks = {}
    for ch, art in glyphs.items():
        if "a" <= ch <= "z" or len(art[0]) != 5:
            continue
        masks[ch] = [[c == "#" for c in row] for row in art[:7]]

    def line(y, colour, cells=38, scale=2):
        s = ""
        for j in range(cells):
            lit = [[at(92 + 6 * scale * j + scale * c, y + scale * r) == colour for c in range(5)] for r in range(7)]
            s += next((ch for ch, m in masks.items() if m == lit), "#")
        return re.sub(" +", " ", s).strip()

    title = line(28, ACCENT, 9)
    rule = max(y for y in range(14, 466) if at(92, y) == BORDER and at(547, y) == BORDER and at(320, y) == BORDER)
    lines = []
    y = rule + 1
    while y < 466:
        if any(at(x, y) == MUTED for x in range(92, 548)):
            big = line(y, MUTED)
            small = line(y, MUTED, 76, 1)
            if "#" in big and "#" not in small:
                lines.append(small)
                y += 7
            else:
                lines.append(big)
                y += 14
        else:
            y += 1
    return title, lines



def run(exe, rom, glyphs, screen, mode, name, shots, check):
    x, display = start_x(screen)
    if not x:
        return False
    prog = Install(exe)
    port = free_port()
    try:
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
        env.pop("SDL_VIDEODRIVER", None)
        prog.start(["--no-launcher", mode, "--renderer", "software", "--bios", rom, "--debug-port", str(port),
                    "--set", "controller.p1_device=keyboard"], env)
        if not prog.wait_listening():
            check(False, "%s: the program started its debug server\n%s" % (name, prog.output()[-3000:]))
            return True
        frame = lambda: ask(port, {"cmd": "frame", "id": 1})["frame"]
        wait_for(lambda: frame() > 30, 120, "frames")
        if mode == "--fullscreen":
            xenv = dict(os.environ, DISPLAY=display)
            wid = wait_for(lambda: windows_of(prog.proc.pid, display, visible_only=True), 20, "the game window")[0]
            w, h = screen.split("x")[:2]
            subprocess.run(["xdotool", "windowmove", "--sync", wid, "0", "0"], env=xenv, check=True, timeout=30)
            subprocess.run(["xdotool", "windowsize", "--sync", wid, w, h], env=xenv, check=True, timeout=30)

        def key(k):
            r = ask(port, {"cmd": "host_key", "id": 2, "name": k})
            if r.get("ok") is not True:
                raise RuntimeError("host_key %s: %s" % (k, r))

        def shot(file):
            seq = ask(port, {"cmd": "present_shot_seq", "id": 3})["seq"]
            r = ask(port, {"cmd": "present_shot", "id": 4, "path": file})
            if r.get("ok") is not True:
                raise RuntimeError("present_shot: %s" % r)
            wait_for(lambda: ask(port, {"cmd": "present_shot_seq", "id": 5})["seq"] > seq, 60, "the present shot")
            path = os.path.join(prog.data, file)
            if shots:
                shutil.copy(path, os.path.join(shots, file))
            return Picture(path)

        # The message lasts 4 s of the program's clock: a loaded machine
        # may let it go before the shot, so it is asked for again.
        text, why = None, None
        for attempt in range(5):
            key("F8")
            text, why = read_osd(shot("osd_%s.png" % name), glyphs)
            if text == REWIND_OFF:
                break
        check(text == REWIND_OFF, "%s: the message reads %r (%s)" % (name, text, why or "one line"))

        key("F1")
        wait_for(lambda: ask(port, {"cmd": "runtime_menu", "id": 6}).get("open"), 30, "the game menu")
        title, lines = read_menu(shot("game_menu_%s.png" % name), glyphs)
        check(title == "GAME MENU", "%s: the menu's title reads %r" % (name, title))
        check(" ".join(lines) == NAV_HINT and len(lines) == 1,
              "%s: the navigation hint is whole on %d lines: %r" % (name, len(lines), lines))
        key("Return")
        title, lines = None, []
        for attempt in range(20):
            title, lines = read_menu(shot("game_menu_disc_%s.png" % name), glyphs)
            if " ".join(lines) != NAV_HINT:
                break
        check(" ".join(lines) == DISC_HINT, "%s: the Disc section's hint is whole: %r" % (name, lines))
        key("Escape")
        key("Escape")
        wait_for(lambda: not ask(port, {"cmd": "runtime_menu", "id": 7}).get("open"), 30, "the menu to close")
        return True
    except Exception as e:
        check(False, "%s: %s\n%s" % (name, e, prog.output()[-3000:]))
        return True
    finally:
        prog.stop(port)
        prog.cleanup()
        x.terminate()
        x.wait()


def main():
    args = sys.argv[1:]
    shots = shots_option(args)
    if not shutil.which("xdotool"):
        log("SKIP: xdotool is not installed")
        return SKIP
    exe, rom, font_src = (os.path.abspath(a) for a in args[:3])
    glyphs = fonts(font_src)
    check = Checks()
    for screen, mode, name in (("640x480x24", "--windowed", "640x480"), ("1920x1080x24", "--fullscreen", "1920x1080")):
        if not run(exe, rom, glyphs, screen, mode, name, shots, check):
            log("SKIP: no private X server")
            return SKIP
    if check.failures:
        log("FAILED: " + "; ".join(check.failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
