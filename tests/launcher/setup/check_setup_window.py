#!/usr/bin/env python3
"""A new player's first run through the launcher window, in a fresh copy of
the demo install, on a private X server (1920 x 1080), driven with xdotool:

  check_setup_window.py INSTALL DISC GOLDEN WORK

  1. `kestralon` opens "First-run setup";
  2. "Browse BIOS": the desktop picker (a logging zenity of the test) answers
     the forged retail ROM, and the BIOS row shows "OK";
  3. "Browse Disc": demo.cue; the verdict block fills in;
  4. "Generate BIOS + game C & rebuild": "Setup progress" shows
     "Building…" and ends in "Build complete — restarting…"; strace shows
     the execve of build-release/<game> --launcher (the relaunch replaces
     the process);
  5. the product's launcher shows the BIOS and disc the wizard chose (it
     does not ask for them again); PLAY starts the demo in its window:
     its frame 300 (the debug port's picture) is the golden one, and the
     window (import) shows it letterboxed.

The wizard with the BIOS and disc chosen and the product's dashboard equal
their golden pictures in golden/ (KESTRALON_UPDATE_GOLDEN=1 writes them).

One line per fact; status 0 when all hold, 1 otherwise, 77 without a tool.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from check_demo import Checks, letterbox_errors, window_id  # noqa: E402
from check_setup import desktop, environment, fresh_install, product_on_port  # noqa: E402
from demo_run import DemoRun, RunFailed, free_port  # noqa: E402
from ktest_util import click_text, poll as wait_for, same_picture, start_x, stop  # noqa: E402

GOLDEN_FRAME = 300
GOLDEN_DIR = os.path.join(HERE, "golden")
# The buttons are clicked where the window draws them (KESTRALON_TEXT_PLACES):
# the wizard's rows move with its messages.


def trace_words(path):
    return open(path, errors="replace").read().splitlines() if os.path.exists(path) else []


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    for tool in ("xdotool", "import", "compare", "strace", "Xvfb"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return 77
    source, disc, golden, work_root = (os.path.abspath(a) for a in argv[1:])
    os.makedirs(work_root, exist_ok=True)
    work = tempfile.mkdtemp(prefix="window-", dir=work_root)
    c = Checks()
    x, display = start_x("1920x1080x24")
    if not x:
        print("SKIP: no private X server")
        return 77
    proc = None
    try:
        install = fresh_install(source, work, "install")
        env = environment(work, "install")
        # The product's debug port, so its frame can be held, and the
        # software renderer of the golden picture.
        port = free_port()
        product_on_port(install, port)
        log = os.path.join(work, "zenity.log")
        # The player's own ROM and disc lie in a folder whose long name fills
        # the wizard's path rows: they show the same ends of the paths on
        # every machine, for the golden picture.
        picks = os.path.join(work, "the-players-own-dumps-lie-in-a-folder-whose-long-name-fills-the-path-rows")
        os.makedirs(picks)
        rom = os.path.join(picks, "demo_loader.crc37157331.rom")
        shutil.copyfile(os.path.join(install, "demo_loader.crc37157331.rom"), rom)
        with open(disc) as f:
            names = [os.path.basename(disc)] + re.findall(r'^FILE "([^"]+)"', f.read(), re.M)
        for name in names:
            shutil.copyfile(os.path.join(os.path.dirname(disc), name), os.path.join(picks, name))
        disc = os.path.join(picks, "demo.cue")
        # The desktop picker: answers by the title it is given.
        trace = desktop(env, work, display, "echo \"$*\" >> %s\ncase \"$*\" in\n  *BIOS*) echo %s ;;\n"
                                            "  *) echo %s ;;\nesac\n" % (log, rom, disc))
        places = os.path.join(work, "places.txt")
        env["KESTRALON_TEXT_PLACES"] = places
        strace_log = os.path.join(work, "exec.strace")
        out = open(os.path.join(work, "out.txt"), "wb")
        proc = subprocess.Popen(["strace", "-f", "-qq", "-s", "1024", "-e", "trace=execve", "-o", strace_log,
                                 os.path.join(install, "bin", "kestralon"), "--windowed", "--renderer", "software"],
                                cwd=install, env=env, stdout=out, stderr=subprocess.STDOUT)
        xenv = dict(os.environ, DISPLAY=display)

        def window():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Launcher"], capture_output=True,
                               text=True, env=xenv, timeout=20)
            ids = r.stdout.split()
            return ids[-1] if ids else None

        def shot(wid, name):
            path = os.path.join(work, name)
            subprocess.run(["import", "-window", wid, path], env=xenv, check=True, timeout=30)
            return path

        # 1: the wizard.
        wid = wait_for(window, 60)
        if not c.check(wid is not None, "kestralon opens its launcher window"):
            raise RunFailed("no window")
        c.check(wait_for(lambda: "First-run setup" in trace_words(trace), 30), "the window opens \"First-run setup\"")
        time.sleep(1)
        # 2: the BIOS.
        c.check(click_text(display, wid, places, "Browse BIOS"), "the wizard shows Browse BIOS")
        c.check(wait_for(lambda: os.path.exists(log) and "--title=" in open(log).read(), 20),
                "Browse BIOS asks the desktop picker")
        c.check(wait_for(lambda: "OK" in trace_words(trace) and "Using bundled Open BIOS." not in
                         open(trace).read().split("Browse BIOS")[-1], 20), "the BIOS row shows OK")
        shot(wid, "bios.png")
        # 3: the disc.
        c.check(click_text(display, wid, places, "Browse Disc"), "the wizard shows Browse Disc")
        c.check(wait_for(lambda: "Disc verified" in trace_words(trace), 30), "Browse Disc: demo.cue is verified")
        time.sleep(1)
        picture = shot(wid, "disc.png")
        ok, metric = same_picture(picture, os.path.join(GOLDEN_DIR, "wizard_bios_disc.png"))
        c.check(ok, "the wizard with the BIOS and the disc equals its golden picture (%s)" % metric)
        # 4: generate and rebuild: the button is found on the picture above.
        generate = None
        for line in trace_words(trace):
            if line.startswith("Generate"):
                generate = line
        c.check(generate is not None, "the wizard offers %r" % generate)
        print("note: picture of the wizard with the disc: %s" % picture)
        if generate:
            before = len(trace_words(trace))
            c.check(click_text(display, wid, places, "Generate ", prefix=True), "the wizard shows its Generate button")
            c.check(wait_for(lambda: "Setup progress" in trace_words(trace), 30), "\"Setup progress\" opens")
            relaunch = wait_for(lambda: re.search(r'^(\d+) +execve\("[^"]*build-release/[^"]*", \["[^"]*", "--launcher"',
                                                  open(strace_log).read(), re.M), 2400, 0.5)
            c.check(relaunch is not None, "strace shows the execve of build-release/<game> --launcher")
            progress = trace_words(trace)[before:]
            c.check("Building\u2026" in progress and "Build complete \u2014 restarting\u2026" in progress,
                    "the progress showed \"Building\u2026\" and ended in \"Build complete \u2014 restarting\u2026\"")
            # 5: PLAY in the product's dashboard, which shows the BIOS and
            # the disc the wizard chose.
            def product_words():
                words = trace_words(trace)
                end = "Build complete \u2014 restarting\u2026"
                return words[len(words) - words[::-1].index(end):] if end in words else []

            # The relaunched product starts cold (its first run loads the
            # freshly built game), which on a loaded two-core machine can
            # take minutes: wait long, and show its output if it never came.
            shown = wait_for(lambda: "Disc verified" in product_words() and "PLAY" in product_words(), 900)
            if not c.check(shown and not any(w.startswith("Confirm BIOS") for w in product_words()),
                           "the product's launcher shows the BIOS and disc the wizard chose, without asking again"):
                product_out = os.path.join(work, "out.txt")
                if os.path.exists(product_out):
                    print("note: the product's output ends with:\n" +
                          open(product_out, "rb").read()[-3000:].decode("utf-8", "replace"))
            wid = wait_for(window, 120)
            time.sleep(1)
            if c.check(wid is not None, "the product opens its launcher"):
                ok, metric = same_picture(shot(wid, "dashboard.png"), os.path.join(GOLDEN_DIR, "product_dashboard.png"))
                c.check(ok, "the product's dashboard equals its golden picture (%s)" % metric)
                c.check(click_text(display, wid, places, "PLAY"), "the product's dashboard shows PLAY")

                run = DemoRun.started(proc, os.path.join(work, "out.txt"), port,
                                      os.path.join(install, "build-release"), work)
                wait_for(lambda: b"debug server LISTENING" in open(run.out_path, "rb").read(), 60)
                run.hold()
                run.pause_at(GOLDEN_FRAME)
                game_pid = relaunch.group(1) if relaunch else proc.pid  # strace's child
                game = wait_for(lambda: window_id(game_pid, display), 30)
                c.check(game, "the demo's window is on the X server")
                frame = run.screenshot("frame%d.png" % GOLDEN_FRAME)
                metric = subprocess.run(["compare", "-metric", "AE", frame, golden, os.path.join(work, "diff.png")],
                                        capture_output=True, text=True, timeout=60)
                c.check(metric.stderr.strip() == "0", "PLAY starts the demo: frame %d equals the golden picture "
                                                      "(compare -metric AE: %s)" % (GOLDEN_FRAME, metric.stderr.strip()))
                # Held by the frame after the golden one, the window keeps
                # presenting the golden frame's picture.
                run.pause_at(GOLDEN_FRAME + 1)
                if game:
                    errors, dims = letterbox_errors(shot(game, "play.png"), golden)
                    c.check(not errors, "the demo's window (import, %d x %d) shows frame %d as the golden picture, "
                                        "letterboxed%s" % (dims[0], dims[1], GOLDEN_FRAME,
                                                           ": " + "; ".join(errors) if errors else ""))
                run.quit()
    except (RunFailed, subprocess.SubprocessError, OSError) as e:
        c.check(False, str(e))
    finally:
        stop(proc, x)
        if not c.failures:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
