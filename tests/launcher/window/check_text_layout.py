#!/usr/bin/env python3
"""Every text of the launcher drawn whole, in the program's window under
Xvfb, at 819 x 880, 1100 x 880 and 1920 x 1080.

usage: check_text_layout.py EXE DEMO_INSTALL DISC [--shots DIR]

The launcher of EXE (the product flavour) walks, through its scripted
automation (LNG_SCRIPT, clicks by text), every view and dialog a script can
reach: the first-run setup of a fresh install and, in a copy of the demo
install (and in another in a folder more than 150 characters deep), the
setup host's wizard with its disc chosen in the built-in browser; the dashboard, each Settings tab and sub-tab with their Advanced
sections open and scrolled to their ends, the hotkey editor, the controller
configuration of player 1 and 2, the Mods view's two tabs, the assist tools,
the credits, the Netplay view with its dialogs, a LAN room's lobby, the
memory-card panel's New and Browse dialogs, and the memory-card manager with
its details, delete and save dialogs and a refused file request. KESTRALON_TEXT_AUDIT records each
frame's texts with their rectangles; every "FAULT" line (a text cut by its
box or window, shortened by ImGui, or drawn over another text or across a
widget's edge) fails the test with its text, view and size. Each run must
also have looked at the scenes it was meant to (its "SCENE" lines).
--shots DIR keeps a picture of each scene. Exits 77 without Xvfb.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "setup"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from check_setup import environment, fresh_install  # noqa: E402
from ktest_util import pointer_home, shots_option  # noqa: E402
from check_launcher_card_manager import SAVE_NAME, blank_card, card_with_demo_save  # noqa: E402

DEMO_SAVE_FILE = SAVE_NAME.decode()

SIZES = tuple(os.environ.get("SIZES", "819x880 1100x880 1920x1080").split())
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


def steps(*parts):
    return ";".join(p for p in parts if p)


class Walk:
    def __init__(self, exe, work, shots):
        self.exe, self.work, self.shots = exe, work, shots

    def run(self, name, size, script, args=(), env_extra=None, cwd=None, exe=None, env=None):
        """One launcher run; the audit's lines, or None when it failed."""
        audit = os.path.join(self.work, "audit-%s-%s.txt" % (name, size))
        if os.path.exists(audit):
            os.remove(audit)
        shot = ";shot:%s" % os.path.join(self.shots, "%s-%s.png" % (name, size)) if self.shots else ""
        full = steps("size:%s;wait:4" % size, script, shot, "quit")
        e = dict(env if env is not None else os.environ, LNG_SCRIPT=full, KESTRALON_TEXT_AUDIT=audit,
                 SDL_AUDIODRIVER="dummy")
        e.update(env_extra or {})
        # Each run finds the pointer where a fresh X server has it.
        pointer_home(e["DISPLAY"])
        started = time.time()
        p = subprocess.run([exe or self.exe, "--launcher", *args], cwd=cwd or self.work, env=e, capture_output=True,
                           text=True, errors="replace", timeout=240)
        print("%s at %s: %.1f s" % (name, size, time.time() - started), flush=True)
        if not check(p.returncode == 0, "%s at %s: the launcher exits 0 (%d)\n%s" % (name, size, p.returncode,
                                                                                 p.stderr[-2000:])):
            return None
        for line in p.stderr.splitlines():
            check("click-text: no text" not in line and "unknown command" not in line,
                  "%s at %s: the script ran whole: %s" % (name, size, line))
        return open(audit).read().splitlines() if os.path.exists(audit) else []

    def expect(self, name, size, lines, scenes):
        if lines is None:
            return
        seen = [l.split(" | ")[2] for l in lines if l.startswith("SCENE launcher ")]
        for s in scenes:
            check(any(v == s or v.startswith(s + "/") for v in seen),
                  "%s at %s: the walk looked at %r (it saw %s)" % (name, size, s, sorted(set(seen))))
        for l in lines:
            if l.startswith("FAULT "):
                check(False, "%s at %s: %s" % (name, size, l))


def main(argv):
    args = argv[1:]
    shots = shots_option(args)
    exe, install_src, disc = (os.path.abspath(a) for a in args[:3])
    if not os.environ.get("DISPLAY"):
        print("SKIP: no X server")
        return 77
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "bin")
        shutil.copytree(os.path.dirname(os.path.realpath(exe)), folder, symlinks=True,
                        ignore=shutil.ignore_patterns("*.pst", "saves", "overlay_*", "settings.toml",
                                                      "launcher-window.ini"))
        exe = os.path.join(folder, os.path.basename(exe))
        walk = Walk(exe, work, shots)
        with_disc = ("--disc", disc)
        picker = {"ZELVAR_UI_BUILTIN_FILE_PICKER": "1"}
        # A setup host's wizard: the demo install, its disc offered to the
        # built-in browser.
        install = fresh_install(install_src, work, "install")
        install_env = environment(work, "install")
        # The same install in a deep folder: every path the wizard shows is
        # longer than its row.
        deep_parent = os.path.join(work, "a-folder-whose-long-name-fills-the-rows-of-the-first-run-wizard",
                                   "and-another-one-below-it-just-as-long-as-the-first-one-above", "games")
        os.makedirs(deep_parent)
        deep_install = fresh_install(install_src, deep_parent, "install")
        check(len(deep_install) > 150, "the deep install folder is longer than 150 characters: %s" % deep_install)
        deep_env = environment(deep_parent, "install")
        # Its BIOS choice is the Open BIOS beside the program, its disc a copy
        # in the same folder.
        deep_bios = [f for f in os.listdir(deep_install) if f.endswith(".rom")]
        if deep_bios:
            with open(os.path.join(deep_install, "bios.cfg"), "w") as f:
                f.write(os.path.join(deep_install, deep_bios[0]) + "\n")
        deep_disc = os.path.join(deep_install, "discs", os.path.basename(disc))
        os.makedirs(os.path.dirname(deep_disc))
        for f in os.listdir(os.path.dirname(disc)):
            if f.startswith(os.path.splitext(os.path.basename(disc))[0] + ".") and f.endswith((".cue", ".bin")):
                os.symlink(os.path.join(os.path.dirname(disc), f), os.path.join(os.path.dirname(deep_disc), f))
        for size in SIZES:
            # The first-run setup of a fresh install.
            for f in ("settings.toml", "bios.cfg", "disc.cfg", "launcher-window.ini"):
                if os.path.exists(os.path.join(folder, f)):
                    os.remove(os.path.join(folder, f))
            lines = walk.run("wizard", size, "wait:20", env_extra=picker)
            walk.expect("wizard", size, lines, ["dashboard/setup"])
            lines = walk.run("setup-host", size, "wait:10;click-text:Browse Disc;wait:8;click-text:Use selected file;"
                             "wait:12", cwd=install, exe=os.path.join(install, "bin", "kestralon"),
                             env=dict(install_env, DISPLAY=os.environ["DISPLAY"], **picker,
                                      ZELVAR_DISC_HINT=disc))
            walk.expect("setup-host", size, lines, ["dashboard/setup"])
            lines = walk.run("setup-host-deep", size, "wait:10;click-text:Browse Disc;wait:8;"
                             "click-text:Use selected file;wait:12", cwd=deep_install,
                             exe=os.path.join(deep_install, "bin", "kestralon"),
                             env=dict(deep_env, DISPLAY=os.environ["DISPLAY"], **picker, ZELVAR_DISC_HINT=deep_disc))
            walk.expect("setup-host-deep", size, lines, ["dashboard/setup"])

            # The dashboard and the Settings view, each tab and sub-tab, the
            # Advanced sections open and the long cards scrolled through.
            # (A turn of the wheel scrolls what lies under the pointer; a
            # turn back brings the tabs into view again.)
            lines = walk.run("settings", size, steps(
                "wait:4;view:settings;wait:5",
                "click-text:Advanced;wait:4;point-text:Skip BIOS;wheel:-20;wait:4;wheel:20;wait:3",
                "click-text:Display;wait:5;click-text:Advanced;wait:4;click-text:Advanced#2;wait:4",
                "point-text:Smoothing;wheel:-20;wait:4;wheel:20;point-text:Renderer;wheel:-20;wait:4;wheel:20;wait:3",
                "click-text:PGXP;wait:5;point-text:Picture preset;wheel:-30;wait:4;wheel:30;wait:3",
                "click-text:Presentation;wait:5;wheel:-30;wait:4;wheel:30;wait:3",
                "click-text:Hotkeys;wait:5;point-text:Fullscreen;wheel:-30;wait:4"), with_disc)
            walk.expect("settings", size, lines, ["dashboard", "settings/General", "settings/Display/Display",
                                                  "settings/Display/PGXP", "settings/Display/Presentation",
                                                  "settings/Hotkeys"])

            # The other views.
            lines = walk.run("views", size, steps(
                "view:controller;wait:5;point-text:Deadzone;wheel:-30;wait:4",
                "player:1;wait:5",
                "view:mods;wait:5;click-text:Installed packages;wait:5",
                "view:assist_tools;wait:5;view:credits;wait:5;view:netplay_mode;wait:5"), with_disc)
            walk.expect("views", size, lines, ["controller", "mods", "assist_tools", "credits", "netplay_mode"])

            # The Netplay view: first without a player name (it asks for
            # one), then with one, and its dialogs.
            settings = os.path.join(folder, "settings.toml")
            if os.path.exists(settings):
                os.remove(settings)
            lines = walk.run("player-name", size, "view:netplay;wait:8", with_disc)
            walk.expect("player-name", size, lines, ["netplay"])
            with open(settings, "w") as f:
                f.write('[netplay]\nplayer_name = "Tester"\n')
            lines = walk.run("netplay", size, steps(
                "view:netplay;wait:8",
                "click-text:Network Settings;wait:6;click-text:Cancel;wait:4",
                "click-text:Host Lobby;wait:6"), with_disc)
            walk.expect("netplay", size, lines, ["netplay"])

            # A LAN room of its own: the lobby.
            lines = walk.run("lobby", size, "np-host:Layout room;wait:20", with_disc)
            walk.expect("lobby", size, lines, ["lobby"])

            # The memory-card panel's dialogs in the built-in browser (the
            # narrow dashboard stacks its panels: the cards lie further down).
            lines = walk.run("cards", size, steps("point-text:Browse For Disc;wheel:-6;wait:4",
                                                  "click-text:New;wait:8", "click-text:Cancel;wait:4",
                                                  "click-text:Browse;wait:8"), with_disc, picker)
            walk.expect("cards", size, lines, ["dashboard"])

            # The memory-card manager (over the card service the test flavour
            # offers) and each of its dialogs, pressed by their texts: a save
            # selected and copied to card 2, its details, the delete and
            # save questions, and a file request the platform refuses.
            cards_dir = os.path.join(work, "cards-%s" % size)
            os.makedirs(cards_dir)
            with open(os.path.join(cards_dir, "card1.mcd"), "wb") as f:
                f.write(card_with_demo_save())
            with open(os.path.join(cards_dir, "card2.mcd"), "wb") as f:
                f.write(blank_card())
            lines = walk.run("card-manager", size, steps(
                "point-text:Browse For Disc;wheel:-6;wait:4",
                "click-text:Open Memory Card Manager;wait:6;click-text:%s;wait:4" % DEMO_SAVE_FILE,
                "click-text:Copy to Card 2;wait:4;click-text:Details;wait:4;click-text:Close;wait:4",
                "click-text:Delete;wait:4;click-text:Cancel;wait:4",
                "click-text:Save Card#2;wait:4;click-text:Cancel;wait:4",
                "click-text:Import;wait:6"),
                ("--disc", disc, "--data-dir", cards_dir),
                env_extra={"KESTRALON_TEST_CARD_SERVICE": os.path.join(cards_dir, "backups")})
            walk.expect("card-manager", size, lines, ["dashboard"])
    print("check_text_layout: %s" % ("FAIL (%d)" % len(failures) if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
