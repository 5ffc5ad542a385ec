#!/usr/bin/env python3
"""The dashboard's memory cards in front of the demo, end to end, in the
product flavour on a private X server:

    check_launcher_cards.py EXE ROM DISC GAME

  - "New" on card 1, with a zenity that answers a new file name, writes a
    blank card of 131,072 bytes there and makes it card 1;
  - PLAY starts the demo; its Return key (xdotool into the game window)
    is the pad's Start, which saves to that card: the card holds the
    demo's save;
  - the launcher opened again shows card 1 with one used block, "1 / 15"
    (golden picture of the card panel);
  - card 1 switched off is drawn at 40 % (golden picture, and its Browse
    button darker than the enabled one's);
  - a card file with another format's header in front of a card, chosen
    with "Browse", is no empty card: the panel says why the game will not
    take it, in the words the game then says at PLAY.

Status 0 when every check holds, 1 otherwise, 77 without an X server.
"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "mods", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from demo_mods import run, with_x  # noqa: E402
from demo_run import DemoRun, free_port  # noqa: E402
from ktest_util import pointer_home, same_picture, texts_shown, windows_of  # noqa: E402

GOLDEN = os.path.join(HERE, "golden")
WINDOW = (1100, 880)
PLAY = (970, 818)
NEW_CARD = (800, 515)
ENABLED_BOX = (585, 422)
CARD_PANEL = "608x220+440+338"
BROWSE = "140x24+578+504"
BROWSE_CARD = (648, 516)


class Setup:
    def __init__(self, argv, work, display):
        self.exe, self.rom, self.disc, self.game = (os.path.abspath(a) for a in argv[1:5])
        self.work = work
        self.program = os.path.join(work, "kestralon")
        os.symlink(self.exe, self.program)
        self.data = os.path.join(work, "data")
        self.tools = os.path.join(work, "tools")
        os.makedirs(self.tools)
        self.env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_OVERLAY_AUTOCOMPILE_OFF": "1",
                    "PATH": self.tools + ":/usr/bin:/bin"}

    def args(self):
        return [self.program, "--launcher", "--windowed", "--renderer", "software", "--bios", self.rom, "--disc",
                self.disc, "--data-dir", self.data, "--game", self.game]

    def launcher(self, script):
        # Each run finds the pointer where a fresh X server has it.
        pointer_home(self.env["DISPLAY"])
        r = run(self.args(), cwd=self.work, timeout=120, env=dict(os.environ, LNG_SCRIPT=script, **self.env))
        return r.returncode, r.stdout + r.stderr


class LauncherThenGame(DemoRun):
    def __init__(self, s, script):
        self.work = s.work
        self.data = s.data
        self.port = free_port()
        self.out_path = os.path.join(s.work, "game-out.txt")
        self.args = [*s.args(), "--debug-port", str(self.port)]
        self.env = dict(os.environ, PSX_DEBUG_SERVER="1", LNG_SCRIPT=script, **s.env)
        self.proc = None


def mean_brightness(path, crop):
    p = subprocess.run(["convert", path + "[" + crop + "]", "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                       capture_output=True, text=True, check=True)
    return float(p.stdout)


def press_return(game, display):
    """Return, down for a moment and up, in the game window (focused first).
    A busy machine may lose a press to the window's focus: up to three
    presses, until the demo counts a save."""
    xenv = dict(os.environ, DISPLAY=display)
    before = game.report().get("saves")
    for _ in range(3):
        wid, deadline = None, time.time() + 20
        while not wid and time.time() < deadline:
            wid = (windows_of(game.proc.pid, display, visible_only=True) or [None])[0]
            time.sleep(0.1)
        if not wid:
            return
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=xenv, check=True, timeout=20)
        subprocess.run(["xdotool", "keydown", "Return"], env=xenv, check=True, timeout=20)
        time.sleep(0.5)
        subprocess.run(["xdotool", "keyup", "Return"], env=xenv, check=True, timeout=20)
        deadline = time.time() + 10
        while time.time() < deadline and game.report().get("saves") == before:
            time.sleep(0.1)
        if game.report().get("saves") != before:
            return


def checks(argv, c, work, display):
    s = Setup(argv, work, display)
    card = os.path.join(work, "cards", "fresh.mcd")
    os.makedirs(os.path.dirname(card))
    log = os.path.join(work, "zenity.log")
    with open(os.path.join(s.tools, "zenity"), "w") as f:
        f.write("#!/bin/sh\necho \"$*\" >> %s\necho %s\n" % (log, card))
    os.chmod(os.path.join(s.tools, "zenity"), 0o755)
    size = "size:%dx%d" % WINDOW

    # New on card 1, then PLAY; the demo saves with Return (its Start).
    script = "%s;wait:6;click:%d,%d;wait:6;click:%d,%d;wait:120" % (size, *NEW_CARD, *PLAY)
    with LauncherThenGame(s, script) as game:
        logged = open(log).read() if os.path.exists(log) else ""
        c("--save" in logged and "Create new memory card" in logged, "New asks for a file to save", logged)
        c("--filename" not in logged, "New leaves the starting place to the picker", logged)
        blank = open(card, "rb").read() if os.path.exists(card) else b""
        c(len(blank) == 131072 and blank[:2] == b"MC", "New wrote a blank card of 131,072 bytes (%d)" % len(blank))
        game.hold()
        game.pause_at(200)
        game.resume()
        press_return(game, display)
        time.sleep(1)
        game.hold()
        report = game.report()
        game.quit()
    c(report.get("saves") == 1 and report.get("card_result") == 1,
      "Return saved to the card (%s)" % {k: report.get(k) for k in ("saves", "card_result")})
    data = open(card, "rb").read()
    c(len(data) == 131072 and data[128] == 0x51 and b"KDEMO" in data[128:256],
      "the new card holds the demo's save in block 1")

    # The launcher again: card 1 is the new card with one used block.
    shot = os.path.join(work, "again.png")
    code, out = s.launcher("%s;wait:6;shot:%s;quit" % (size, shot))
    ok, metric = same_picture(shot, os.path.join(GOLDEN, "card_one_used.png"), crop=CARD_PANEL)
    c(ok, "the reopened launcher shows fresh.mcd with \"1 / 15\" and one used block (%s)" % metric)

    # Card 1 switched off: its strip and buttons at 40 %.
    off = os.path.join(work, "off.png")
    code, out = s.launcher("%s;wait:6;click:%d,%d;wait:6;shot:%s;quit" % (size, *ENABLED_BOX, off))
    ok, metric = same_picture(off, os.path.join(GOLDEN, "card_disabled.png"), crop=CARD_PANEL)
    c(ok, "a disabled card is drawn at 40 %% (%s)" % metric)
    on_b, off_b = mean_brightness(shot, BROWSE), mean_brightness(off, BROWSE)
    c(off_b < on_b * 0.85, "the disabled card's Browse button is darker (%.3f < %.3f)" % (off_b, on_b))

    # A card behind another format's header (3,904 bytes of it), chosen
    # with Browse for card 1 switched on again, then PLAY: the panel's words
    # are the game's.
    headered = os.path.join(work, "cards", "other-format.mcd")
    with open(headered, "wb") as f:
        f.write(b"123-456-STD".ljust(3904, b"\0") + data)
    with open(os.path.join(s.tools, "zenity"), "w") as f:
        f.write("#!/bin/sh\necho %s\n" % headered)
    places = os.path.join(work, "places.txt")
    s.env["KESTRALON_TEXT_PLACES"] = places
    script = "%s;wait:6;click:%d,%d;wait:6;click:%d,%d;wait:6;click:%d,%d;wait:120" % (
        size, *ENABLED_BOX, *BROWSE_CARD, *PLAY)
    with LauncherThenGame(s, script) as game:
        game.hold()
        out = game.output()
        game.quit()
    del s.env["KESTRALON_TEXT_PLACES"]
    said = [line[len("kestralon: memory card 1 (%s) " % headered):] for line in out.splitlines()
            if line.startswith("kestralon: memory card 1 (%s) is " % headered)]
    c(said and "another card format's header in front of it" in said[0],
      "at PLAY the game leaves card 1 empty and says why", out[-2000:])
    shown = " ".join(texts_shown(places)) if os.path.exists(places) else ""
    c(said and ("other-format.mcd " + said[0]) in shown,
      "before PLAY the card panel said the same of other-format.mcd", shown[-2000:])
    with open(headered, "rb") as f:
        c(f.read()[3904:] == data, "the card inside is unchanged")


def main(argv):
    if not shutil.which("xdotool"):
        print("SKIP: xdotool is not installed")
        return 77
    return with_x("kestralon_launcher_cards_", lambda c, work, display: checks(argv, c, work, display))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
