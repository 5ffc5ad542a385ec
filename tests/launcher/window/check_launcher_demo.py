#!/usr/bin/env python3
"""The launcher in front of the demo disc, in the product flavour of the
program on a private X server (1920 x 1080):

  check_launcher_demo.py EXE ROM DISC GOLDEN

  - the dashboard of the demo equals its golden picture (the README's
    docs/dashboard.png); PLAY starts the demo,
    whose window (xdotool, import) shows frame 300 as the golden picture,
    letterboxed;
  - a save state of the demo is listed in START FROM as "Slot N"; start:0 and
    PLAY resume at it: RAM 30 frames later equals RAM 30 frames after the save;
  - keys captured in the Controller view ("cross = Z") and the Hotkeys editor
    ("QuickSave = F4") reach the game: xdotool z keys the demo's sample on
    (its report on the debug port), F4 writes the quick save;
  - the cover button fetches the cover (a curl of the test that answers with
    a picture) into the shot of a disc with a serial;
  - a four-player game.toml given with --game gains multitap_analog at PLAY,
    every other value equal;
  - "Skip on Boot" stores skip_launcher = true and the next start skips the
    launcher.

One line per fact; status 0 when all hold, 1 otherwise, 77 without Xvfb.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from check_demo import Checks, letterbox_errors, on_private_x, window_id  # noqa: E402
from demo_run import PAD_CROSS, DemoRun, RunFailed, free_port  # noqa: E402
from ktest_util import pointer_home, same_picture  # noqa: E402

EXE, ROM, DISC, GOLDEN = (os.path.abspath(a) for a in sys.argv[1:5])
GOLDEN_DIR = os.path.join(HERE, "golden")
GOLDEN_FRAME = 300
# The launcher window's size (its default) and where things are in it.
WINDOW = (1100, 880)
PLAY = (970, 818)
TALL_WINDOW = (1100, 1040)
TALL_PLAY = (970, 978)
SKIP_BOX = (40, 818)
SKIP_CONFIRM = (547, 483)
COVER_BUTTON = (408, 133)


class Program(DemoRun):
    """One start of the program from the test's copy of the program folder
    (its data folder), with a debug port for the session that follows the
    launcher, and the launcher's text trace and script."""

    def __init__(self, folder, work, args, env=None, data=None):
        self.work = work
        self.data = data or folder
        self.port = free_port()
        self.out_path = os.path.join(work, "out-%d.txt" % time.monotonic_ns())
        self.args = [os.path.join(folder, os.path.basename(EXE)), *args, "--debug-port", str(self.port)]
        self.env = dict(os.environ, PSX_DEBUG_SERVER="1", SDL_AUDIODRIVER="dummy", **(env or {}))
        self.proc = None


def launcher(folder, work, script, args=(), env=None, trace=None, timeout=120):
    """A launcher run that ends with its script (no game): (status, text trace
    lines, output)."""
    trace = trace or os.path.join(work, "trace.txt")
    if os.path.exists(trace):
        os.remove(trace)
    e = dict(os.environ, LNG_SCRIPT=script, LNG_TEXT_TRACE=trace, SDL_AUDIODRIVER="dummy", **(env or {}))
    # Each run finds the pointer where a fresh X server has it.
    pointer_home(e["DISPLAY"])
    p = subprocess.run([os.path.join(folder, os.path.basename(EXE)), "--launcher", *args], cwd=work, env=e,
                       capture_output=True, text=True, errors="replace", timeout=timeout)
    words = open(trace).read().splitlines() if os.path.exists(trace) else []
    return p.returncode, words, p.stdout + p.stderr


def section_lines(text, section):
    out, inside = [], False
    for line in text.splitlines():
        if line.startswith("["):
            inside = line.strip() == "[" + section + "]"
            continue
        if inside:
            out.append(line)
    return out


def game_window_shot(c, run, display, path):
    """The game window as the X server shows it (import)."""
    wid, deadline = None, time.time() + 30
    while not wid and time.time() < deadline:
        wid = window_id(run.proc.pid, display)
        time.sleep(0.1)
    if not c.check(wid is not None, "the game window is on the X server"):
        return None
    subprocess.run(["import", "-window", wid, path], env=dict(os.environ, DISPLAY=display), check=True, timeout=30)
    return path


def key_window(run, display, *args):
    wid = window_id(run.proc.pid, display)
    xenv = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=xenv, check=True, timeout=20)
    subprocess.run(["xdotool", *args], env=xenv, check=True, timeout=20)


def ram_hash(run):
    return hashlib.sha256(run.ram(0x80000000, 2 * 1024 * 1024)).hexdigest()


def disc_with_serial(work):
    """A small disc whose SYSTEM.CNF boots SLUS_000.01: its serial is SLUS-00001."""
    stage = os.path.join(work, "serial-stage")
    os.makedirs(stage)
    shutil.copyfile(os.path.join(os.path.dirname(DISC), "demo.bin"), os.path.join(work, "unused.bin"))
    with open(os.path.join(stage, "SYSTEM.CNF"), "wb") as f:
        f.write(b"BOOT = cdrom:\\SLUS_000.01;1\r\n")
    with open(os.path.join(stage, "SLUS_000.01"), "wb") as f:
        f.write(b"PS-X EXE" + bytes(2040))
    iso = os.path.join(work, "serial.iso")
    subprocess.run(["genisoimage", "-quiet", "-sysid", "PLAYSTATION", "-iso-level", "1", "-V", "SLUS_00001", "-o",
                    iso, stage], check=True)
    mkdisc = os.path.join(HERE, "..", "..", "fixtures", "mkdisc.py")
    subprocess.run([sys.executable, mkdisc, "raw", "--mode", "2", iso, os.path.join(work, "serial.bin")], check=True)
    with open(os.path.join(work, "serial.cue"), "w") as f:
        f.write('FILE "serial.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
    return os.path.join(work, "serial.cue")


def body(c, display, work):
    os.environ["DISPLAY"] = display
    folder = os.path.join(work, "bin")
    shutil.copytree(os.path.dirname(os.path.realpath(EXE)), folder, symlinks=True,
                    ignore=shutil.ignore_patterns("*.pst", "saves", "overlay_*", "settings.toml"))
    saves = os.path.join(folder, "saves")  # the data folder the game keeps its states in
    base = ["--bios", ROM, "--disc", DISC, "--data-dir", saves, "--windowed", "--renderer", "software"]
    size = "size:%dx%d" % WINDOW

    # 1: the dashboard equals its golden picture; PLAY starts the demo.
    script = "%s;wait:6;shot:%s;click:%d,%d;wait:120" % (size, os.path.join(work, "dashboard.png"), *PLAY)
    with Program(folder, work, ["--launcher", *base], env={"LNG_SCRIPT": script}) as run:
        run.hold()
        run.pause_at(GOLDEN_FRAME + 1)
        shot = game_window_shot(c, run, display, os.path.join(work, "play.png"))
        if shot:
            errors, dims = letterbox_errors(shot, GOLDEN)
            c.check(not errors, "PLAY starts the demo: its window (%d x %d) shows frame %d as the golden picture, "
                                "letterboxed%s" % (dims[0], dims[1], GOLDEN_FRAME, ": " + "; ".join(errors) if errors else ""))
        run.quit()
    # The README shows this picture.
    ok, metric = same_picture(os.path.join(work, "dashboard.png"), os.path.join(HERE, "..", "..", "..", "docs",
                                                                                "dashboard.png"))
    c.check(ok, "the demo's dashboard equals its golden picture, the README's docs/dashboard.png (%s)" % metric)

    # 2: a save state is listed in START FROM and PLAY resumes at it. The
    # program counts its frames from the load again; the demo's own frame
    # counter (its report) says where the state went on.
    with Program(folder, work, ["--no-launcher", "--headless", "--bios", ROM, "--disc", DISC, "--data-dir", saves]) as run:
        run.hold()
        run.pause_at(200)
        run.ok("savestate", slot=1, op="save")
        run.pause_at(230)
        st = run.ok("savestate_status")
        c.check(st["last_ok"] == 1 and st["last_op"] == "save", "the demo saved slot 1 (%s)" % st)
        saved_frame, after_save = run.report()["frame"], ram_hash(run)
        run.quit()
    # A taller window shows START FROM's list whole below the memory cards.
    shot = os.path.join(work, "start-from.png")
    script = "size:%dx%d;wait:6;start:0;wait:3;shot:%s;click:%d,%d;wait:120" % (*TALL_WINDOW, shot, *TALL_PLAY)
    with Program(folder, work, ["--launcher", *base], env={"LNG_SCRIPT": script}) as run:
        held = run.hold()
        # On frame by frame to the saving run's frame: the state may come in
        # after the hold (a busy machine), and the first frame after it may
        # not advance the demo.
        # The frame running at the hold still ends before the host parks:
        # the starting frame is the one that stays.
        for _ in range(100):
            time.sleep(0.3)
            now = run.frame()
            if now == held:
                break
            held = now
        while run.report()["frame"] < saved_frame and held < 600:
            held += 1
            run.pause_at(held)
        out = run.output()
        c.check("kestralon: PSX_LOAD_SLOT=1 staged" in out and "savestate: LOADED slot 1" in out,
                "START FROM's first entry (\"Slot 2\") is the demo's slot 1, and PLAY loads it")
        c.check(run.report()["frame"] == saved_frame and ram_hash(run) == after_save,
                "the game resumes at the state: RAM equals RAM of the saving run at the demo's frame %d" % saved_frame)
        run.quit()
    ok, metric = same_picture(shot, os.path.join(GOLDEN_DIR, "start_from_slot.png"), crop="126x20+494+810")
    c.check(ok, "START FROM shows the state as \"Slot 2\" with its thumbnail (%s)" % metric)

    # 3: keys captured in the launcher reach the game.
    rc, words, out = launcher(folder, work, "view:controller;wait:3;capbtn:6;key:z;wait:3;caphk:18;key:F4;wait:3;quit",
                              base)
    with open(os.path.join(saves, "keybinds.ini")) as f:
        keys = f.read()
    c.check("cross     = Z" in section_lines(keys, "player1"), "capbtn:6 and z write cross = Z under [player1]")
    with open(os.path.join(saves, "config.ini")) as f:
        config = f.read()
    c.check("QuickSave = F4" in section_lines(config, "KeyMap"), "caphk:18 and F4 write QuickSave = F4 in [KeyMap]")
    with Program(folder, work, ["--no-launcher", *base]) as run:
        run.hold()
        run.pause_at(GOLDEN_FRAME)
        before = run.report()["samples"]
        run.resume()
        # A busy machine may lose the first press to the window's focus: up
        # to three presses of a second each.
        for _ in range(3):
            key_window(run, display, "keydown", "z")
            time.sleep(1)
            key_window(run, display, "keyup", "z")
            deadline = time.time() + 10
            while time.time() < deadline and run.report()["samples"] == before:
                time.sleep(0.1)
            if run.report()["samples"] > before:
                break
        c.check(run.report()["samples"] > before, "z in the game keys the demo's sample on (report: samples %d -> %d)"
                % (before, run.report()["samples"]))
        key_window(run, display, "key", "F4")
        deadline = time.time() + 20
        quick = []
        while time.time() < deadline and not quick:
            for root, _, files in os.walk(saves):
                quick += [n for n in files if n.endswith("_quick.pst")]
            time.sleep(0.1)
        c.check(bool(quick), "F4 in the game writes the quick save (%s)" % quick)
        run.quit()

    # 4: the cover button fetches the cover into the shot.
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    cover = os.path.join(work, "cover.jpg")
    subprocess.run(["convert", "-size", "300x300", "xc:#E0A000", cover], check=True)
    with open(os.path.join(tools, "curl"), "w") as f:
        f.write("#!/bin/sh\nout=\nwhile [ $# -gt 0 ]; do\n  if [ \"$1\" = -o ]; then out=$2; shift; fi\n  shift\n"
                "done\ncp %s \"$out\"\nprintf 200\n" % cover)
    os.chmod(os.path.join(tools, "curl"), 0o755)
    serial_disc = disc_with_serial(work)
    before, after = os.path.join(work, "cover-before.png"), os.path.join(work, "cover-after.png")
    rc, words, out = launcher(folder, work, "%s;wait:6;shot:%s;click:%d,%d;wait:40;shot:%s;quit" % (
        size, before, COVER_BUTTON[0], COVER_BUTTON[1], after), ["--bios", ROM, "--disc", serial_disc, "--data-dir", saves],
                              env={"PATH": tools + ":" + os.environ.get("PATH", "/usr/bin:/bin")})
    crop = "60x60+200+200"
    mean = subprocess.run(["convert", after + "[" + crop + "]", "-scale", "1x1!", "-format",
                           "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"], capture_output=True,
                          text=True).stdout.strip()
    rgb = [int(v) for v in mean.split(",")] if mean.count(",") == 2 else [0, 0, 0]
    c.check(abs(rgb[0] - 0xE0) <= 8 and abs(rgb[1] - 0xA0) <= 8 and rgb[2] <= 8,
            "the cover button fetched the cover into the shot (the cover area averages %s)" % mean)

    # 5: a four-player game.toml gains multitap_analog at PLAY.
    game = os.path.join(work, "four.toml")
    with open(os.path.join(folder, os.path.basename(EXE) + ".game.toml")) as f:
        text = f.read().replace("\nplayers = 2\n", "\nplayers = 4\n", 1).replace("\nmultitap_analog = true\n", "\n")
    with open(game, "w") as f:
        f.write(text)
    with open(game, "rb") as f:
        before_toml = tomllib.load(f)
    with Program(folder, work, ["--launcher", "--game", game, *base],
                 env={"LNG_SCRIPT": "%s;wait:6;click:%d,%d;wait:120" % (size, *PLAY)}) as run:
        run.quit()
    with open(game, "rb") as f:
        after_toml = tomllib.load(f)
    gained = after_toml.get("controller", {}).pop("multitap_analog", None)
    c.check(gained is not None, "the four-player game.toml gained multitap_analog (%r)" % gained)
    changed = sorted(set(k for k in set(before_toml) | set(after_toml) if before_toml.get(k) != after_toml.get(k)))
    c.check(before_toml["game"]["players"] == 4 and "multitap_analog" not in before_toml["controller"] and
            after_toml == before_toml,
            "every other value of the game.toml is equal (tables that differ: %s)" % changed)

    # 6: "Skip on Boot" is stored, and the next start skips the launcher.
    rc, words, out = launcher(folder, work, "%s;wait:6;click:%d,%d;wait:4;click:%d,%d;wait:4;quit" % (
        size, *SKIP_BOX, *SKIP_CONFIRM), base)
    with open(os.path.join(saves, "settings.toml"), "rb") as f:
        stored = tomllib.load(f)
    c.check(stored.get("launcher", {}).get("skip_launcher") is True, "Skip on Boot stores skip_launcher = true")
    trace = os.path.join(work, "skip-trace.txt")
    with Program(folder, work, base, env={"LNG_TEXT_TRACE": trace}) as run:
        run.quit()
    c.check(not os.path.exists(trace), "the next start skips the launcher (no launcher text drawn)")


if __name__ == "__main__":
    for tool in ("xdotool", "import", "compare", "genisoimage"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    sys.exit(on_private_x("1920x1080x24", "kestralon_launcher_demo_", body))
