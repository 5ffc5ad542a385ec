#!/usr/bin/env python3
"""A new player's whole journey, from an empty data folder to the game and
out of it again, on a private X server (1920 x 1080):

  check_journey.py bundled EXE DISC GOLDEN RENDERER WORK
  check_journey.py install INSTALL DISC GOLDEN WORK
  check_journey.py refused EXE DISC OTHER_BIN WORK

bundled: the product flavour as the README starts it, `EXE --launcher --disc
DISC` with no BIOS and an empty data folder (and --renderer RENDERER). The
launcher shows the disc verified and the bundled Open BIOS; its own UI
automation (LNG_SCRIPT) presses PLAY; the demo boots on the open BIOS that
ships beside the program and its frame 300 is the golden picture (exactly in
software, within one 5-bit step but for at most 800 pixels with OpenGL and
Vulkan); the window's close button (WM_DELETE_WINDOW) quits the game; the
program ends with status 0, no "terminate called", no crash or freeze files.

install: the shipped program of a fresh copy of the demo install. Started
without options it opens "First-run setup"; Browse Disc (a desktop picker of
the test answers demo.cue) and Generate & rebuild build the product, which
takes over the process; its launcher shows the disc it remembered verified
(without asking for it again), and PLAY starts the demo in software as
above. Then the shipped program is started
again with --renderer opengl and --renderer vulkan: each time it hands over
to the product, whose launcher's PLAY (its UI automation) starts the demo in
that renderer, frame 300 golden, quit by the close button, status 0.

refused: the launcher of EXE verifies DISC (a copy, in a game configuration
that names the demo's serial); before PLAY the copy's data file is replaced
by OTHER_BIN (another game's); PLAY's start is refused as the wrong disc: one
message box says why and holds the program; closing it ends the program with
status 1, the run report's refusal carrying the same words.

One line per fact; status 0 when all hold, 1 otherwise, 77 without a tool.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "setup"))
from check_setup import desktop, environment, fresh_install, product_on_port  # noqa: E402
from demo_run import DemoRun, RunFailed, free_port  # noqa: E402
from ktest_util import (click_text, close_window, pointer_home, poll, stop, windows_of, with_x, x_answers,  # noqa: E402
                        x_window_list)

GOLDEN_FRAME = 300
# The launcher window's default size and where PLAY is on the dashboard
# (for scripted clicks, which start before a frame is drawn). Clicks from
# outside find the wizard's buttons where the window draws them
# (KESTRALON_TEXT_PLACES): the wizard's lines wrap with its messages.
WINDOW = (1100, 880)
PLAY = (970, 818)


def picture_matches(shot, golden, renderer, work):
    """Whether frame 300 is the golden picture as the renderer draws it."""
    fuzz = [] if renderer == "software" else ["-fuzz", "4%"]
    r = subprocess.run(["compare", "-metric", "AE", *fuzz, shot, golden, os.path.join(work, "diff-%s.png" % renderer)],
                       capture_output=True, text=True, timeout=60)
    ae = r.stderr.strip().split()[0] if r.stderr.strip() else "?"
    try:
        count = int(float(ae))
    except ValueError:
        return False, ae
    return count == 0 if renderer == "software" else count <= 800, ae


def leftovers(*folders):
    return sorted(os.path.relpath(p) for f in folders for pattern in ("psx_crash.txt", "psx_freeze_dump_*.json")
                  for p in glob.glob(os.path.join(f, pattern)))


def play_and_quit(c, proc, out_path, port, data, display, golden, renderer, work, what, folders):
    """The game a launcher started: frame 300 golden, the close button,
    status 0 and nothing left behind."""
    session = DemoRun.started(proc, out_path, port, data, data)
    listening = poll(lambda: proc.poll() is not None or b"debug server LISTENING" in open(out_path, "rb").read(), 600)
    if not c.check(listening and proc.poll() is None, "%s: PLAY starts the game (its debug server listens)" % what):
        print("note: the output ends with:\n" + session.output()[-3000:])
        return
    session.hold()
    session.pause_at(GOLDEN_FRAME, timeout=300)
    out = session.output()
    requested = "kestralon: renderer backend requested: %s\n" % renderer
    c.check(requested in out, "%s: the game runs on %s" % (what, renderer))
    shot = session.screenshot("journey-%s.png" % renderer)
    ok, ae = picture_matches(shot, golden, renderer, work)
    c.check(ok, "%s: frame %d is the golden picture (compare -metric AE%s: %s)"
            % (what, GOLDEN_FRAME, "" if renderer == "software" else " -fuzz 4%", ae))
    session.resume()
    time.sleep(1)
    wid = windows_of(proc.pid, display, visible_only=True)
    c.check(wid and close_window(display, wid[0]), "%s: the game window's close button is pressed" % what)
    try:
        status = proc.wait(timeout=120)
    except subprocess.TimeoutExpired:
        proc.kill()
        status = proc.wait()
    out = session.output()
    c.check(status == 0,
            "%s: quitting from the game ends the program with status 0 (%d)" % (what, status))
    c.check("terminate called" not in out, "%s: no \"terminate called\"" % what)
    left = leftovers(*folders)
    c.check(not left, "%s: no crash or freeze files%s" % (what, ": " + ", ".join(left) if left else ""))


class XServerLost(Exception):
    """The check's own X server stopped answering, or the program could not
    reach it, before the program's window showed: nothing of the program
    was judged yet."""


def on_x(prefix, work_root, body):
    """with_x's status for body(checks, display, work, started) under
    WORK, on a screen the launcher's window fits; every process body
    appends to `started` is ended afterwards. A run whose private X server
    went away before anything was judged starts once more on a new one (a
    loaded machine running many X servers at once has lost one)."""
    def run(c, work, display):
        started = []
        try:
            body(c, display, work, started)
        finally:
            stop(*started)

    for attempt in (1, 2):
        try:
            return with_x(prefix, run, screen="1920x1080x24", errors=(RunFailed,), root=work_root)
        except XServerLost as e:
            print("note: %s%s" % (e, "; once more on a new X server" if attempt == 1 else ""))
    return 1


def bundled(exe, disc, golden, renderer, work_root):
    def body(c, display, work, started):
        data = os.path.join(work, "data")  # empty: a new player's
        port = free_port()
        trace = os.path.join(work, "text.txt")
        dashboard = os.path.join(work, "dashboard.png")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("PSX_", "LNG_", "ZELVAR_", "KESTRALON_"))}
        env.update(DISPLAY=display, SDL_AUDIODRIVER="dummy", PSX_DEBUG_SERVER="1", LNG_TEXT_TRACE=trace,
                   LNG_SCRIPT="size:%dx%d;wait:10;shot:%s;click:%d,%d;wait:100000" % (*WINDOW, dashboard, *PLAY))
        out_path = os.path.join(work, "out.txt")
        with open(out_path, "wb") as out:
            proc = subprocess.Popen([exe, "--launcher", "--disc", disc, "--data-dir", data, "--renderer", renderer,
                                     "--debug-port", str(port)], cwd=work, env=env, stdout=out,
                                    stderr=subprocess.STDOUT)
        started.append(proc)
        shown = poll(lambda: os.path.exists(dashboard), 300)
        words = open(trace, errors="replace").read() if os.path.exists(trace) else ""
        c.check(shown and "Disc verified" in words, "the launcher shows the demo disc verified")
        c.check("Select it in Settings > System." not in words, "the launcher asks for no BIOS")
        play_and_quit(c, proc, out_path, port, data, display, golden, renderer, work, "bundled, " + renderer,
                      [work, data])
        out = open(out_path, errors="replace").read()
        c.check(re.search(r"kestralon runtime: loading BIOS from .*/bios/openbios\.bin\n", out) is not None,
                "bundled, %s: the game boots on the open BIOS shipped beside the program" % renderer)
        c.check("start refused" not in out and "no graphical file picker" not in out,
                "bundled, %s: nothing was refused or asked for on the way" % renderer)

    return on_x("journey-%s-" % renderer, work_root, body)


def install(source, disc, golden, work_root):
    for tool in ("xdotool", "compare"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return 77

    def body(c, display, work, started):
        folder = fresh_install(source, work, "install")
        env = environment(work, "install")
        port = free_port()
        product_on_port(folder, port)
        # The player's disc, and the desktop picker that hands it over.
        trace = desktop(env, work, display, "echo %s\n" % disc)
        places = os.path.join(work, "places.txt")
        env["KESTRALON_TEXT_PLACES"] = places
        product_data = os.path.join(folder, "build-release")

        def words():
            return open(trace, errors="replace").read().splitlines() if os.path.exists(trace) else []

        def launcher_window(pid):
            ids = windows_of(pid, display, visible_only=True)
            return ids[0] if ids else None

        # 1: the first run, in software: the wizard, the build, the hand-over.
        out_path = os.path.join(work, "out-software.txt")
        with open(out_path, "wb") as out:
            proc = subprocess.Popen([os.path.join(folder, "bin", "kestralon"), "--renderer", "software",
                                     "--debug-port", str(port)], cwd=folder, env=env, stdout=out,
                                    stderr=subprocess.STDOUT)
        started.append(proc)
        wid = poll(lambda: launcher_window(proc.pid), 120)
        if wid is None and not x_answers(display):
            raise XServerLost("the private X server %s no longer answers" % display)
        if wid is None and not x_window_list(display).strip():
            raise XServerLost("the program never reached the private X server %s (it holds no window at all)"
                              % display)
        if not c.check(wid and poll(lambda: "First-run setup" in words(), 60),
                       "the shipped program opens \"First-run setup\""):
            print("note: pid %d, window %s; the server's windows:\n%s" % (proc.pid, wid, x_window_list(display)))
            raise RunFailed("no wizard")
        time.sleep(1)
        c.check(click_text(display, wid, places, "Browse Disc"), "the wizard shows Browse Disc")
        c.check(poll(lambda: "Disc verified" in words(), 60), "Browse Disc: the demo disc is verified")
        time.sleep(1)
        before = len(words())
        c.check(click_text(display, wid, places, "Generate ", prefix=True),
                "the wizard shows its Generate button")
        c.check(poll(lambda: "Setup progress" in words()[before:], 60), "Generate & rebuild shows its progress")
        end = "Build complete \u2014 restarting\u2026"

        def product_words():
            w = words()[before:]
            return w[len(w) - w[::-1].index(end):] if end in w else []

        # The product remembers the disc the wizard verified: its dashboard
        # shows it verified, and PLAY is the next click.
        shown = poll(lambda: "Disc verified" in product_words() and "PLAY" in product_words(), 2400, 1.0)
        c.check(shown, "the build completes and the product's launcher shows the disc verified, ready to play")
        c.check(not any(w.startswith("Confirm ") for w in product_words()),
                "... without asking for the disc again")
        wid = poll(lambda: launcher_window(proc.pid), 300)
        if not c.check(wid is not None, "the product's launcher window is up"):
            raise RunFailed("no product launcher")
        time.sleep(2)
        c.check(click_text(display, wid, places, "PLAY"), "the product's dashboard shows PLAY")
        play_and_quit(c, proc, out_path, port, product_data, display, golden, "software", work,
                      "first run, software", [folder, product_data])
        # 2: the built game from the shipped program, in the other renderers.
        for renderer in ("opengl", "vulkan"):
            out_path = os.path.join(work, "out-%s.txt" % renderer)
            shot = os.path.join(work, "dashboard-%s.png" % renderer)
            run_env = dict(env, LNG_SCRIPT="size:%dx%d;wait:10;shot:%s;click:%d,%d;wait:100000"
                           % (*WINDOW, shot, *PLAY))
            # Each run finds the pointer where a fresh X server has it.
            pointer_home(display)
            with open(out_path, "wb") as out:
                proc = subprocess.Popen([os.path.join(folder, "bin", "kestralon"), "--renderer", renderer,
                                         "--debug-port", str(port)], cwd=folder, env=run_env, stdout=out,
                                        stderr=subprocess.STDOUT)
            started.append(proc)
            c.check(poll(lambda: os.path.exists(shot), 300), "%s: the shipped program hands over to the product's "
                                                             "launcher" % renderer)
            play_and_quit(c, proc, out_path, port, product_data, display, golden, renderer, work,
                          "installed game, " + renderer, [folder, product_data])

    return on_x("journey-install-", work_root, body)


def refused(exe, disc, other_bin, work_root):
    """A start that PLAY leads to and that is refused before the game (the
    disc was verified, then replaced by another game's under its name): one
    box says why; the player closes it and the program ends with status 1."""
    def body(c, display, work, started):
        # The demo as a game with its serial, from a folder of the player's.
        folder = os.path.join(work, "disc")
        os.makedirs(folder)
        for name in ("demo.cue", "demo.bin"):
            shutil.copyfile(os.path.join(os.path.dirname(disc), name), os.path.join(folder, name))
        config = os.path.join(work, "game.toml")
        with open(os.path.join(os.path.dirname(exe), "kestralon_bundled.game.toml")) as f:
            text = f.read()
        with open(config, "w") as f:
            f.write(re.sub(r'(?m)^id = ""', 'id = "SLUS-09999"', text, count=1))
        shot = os.path.join(work, "dashboard.png")
        trace = os.path.join(work, "text.txt")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("PSX_", "LNG_", "ZELVAR_", "KESTRALON_"))}
        # The two seconds between the first picture and PLAY are the check's
        # time to replace the disc (a tenth of a second's poll and a 4 MB
        # copy); a click before it would start the game and fail the check,
        # never pass it.
        env.update(DISPLAY=display, SDL_AUDIODRIVER="dummy", LNG_TEXT_TRACE=trace,
                   LNG_SCRIPT="size:%dx%d;wait:10;shot:%s;wait:120;click:%d,%d;wait:600" % (*WINDOW, shot, *PLAY))
        out_path = os.path.join(work, "out.txt")
        data = os.path.join(work, "data")
        with open(out_path, "wb") as out:
            proc = subprocess.Popen([exe, "--launcher", "--game", config, "--disc", os.path.join(folder, "demo.cue"),
                                     "--data-dir", data], cwd=work, env=env, stdout=out, stderr=subprocess.STDOUT)
        started.append(proc)
        first = poll(lambda: os.path.exists(shot), 300)
        words = open(trace, errors="replace").read() if os.path.exists(trace) else ""
        c.check(first and "Disc verified" in words, "the launcher verifies the demo disc")
        # The player's disc changes under the launcher before PLAY.
        shutil.copyfile(other_bin, os.path.join(folder, "demo.bin.tmp"))
        os.replace(os.path.join(folder, "demo.bin.tmp"), os.path.join(folder, "demo.bin"))
        title = "Disc verification failed"

        def box():
            p = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=env, capture_output=True,
                               text=True, timeout=20)
            return p.stdout.split()

        boxes = poll(lambda: box() or proc.poll() is not None, 300) and box()
        c.check(bool(boxes), "PLAY's start shows a message box titled %r" % title)
        if boxes:
            time.sleep(1.0)
            c.check(len(box()) == 1 and proc.poll() is None, "one box, and the program waits while it is open")
            close_window(display, boxes[0])
        try:
            status = proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait()
        out = open(out_path, errors="replace").read()
        reason = "This disc is SLUS-99999. This build needs SLUS-09999."
        c.check("kestralon: start refused (wrong_disc)" in out and "Disc verification failed: " + reason in out,
                "PLAY's start is refused as the wrong disc: \"%s\"" % reason)
        c.check(status == 1, "closing the box ends the program with status 1 (%d)" % status)
        c.check(out.count("[dbg] script:") == 1 and "kestralon: launcher closed; exiting." not in out,
                "the launcher is not shown again")
        try:
            with open(os.path.join(work, "psx_last_run_report.json")) as f:
                refusal = json.load(f).get("start_refused") or {}
        except (OSError, ValueError):
            refusal = {}
        c.check(refusal.get("kind") == "wrong_disc" and refusal.get("message") == reason,
                "the run report's refusal is wrong_disc with the same words (%s)" % refusal)
        c.check(not leftovers(work), "no crash or freeze files")

    return on_x("journey-refused-", work_root, body)


def main(argv):
    if len(argv) == 7 and argv[1] == "bundled":
        exe, disc, golden = (os.path.abspath(a) for a in argv[2:5])
        return bundled(exe, disc, golden, argv[5], os.path.abspath(argv[6]))
    if len(argv) == 6 and argv[1] == "refused":
        exe, disc, other, work = (os.path.abspath(a) for a in argv[2:6])
        return refused(exe, disc, other, work)
    if len(argv) == 6 and argv[1] == "install":
        source, disc, golden, work = (os.path.abspath(a) for a in argv[2:6])
        return install(source, disc, golden, work)
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
