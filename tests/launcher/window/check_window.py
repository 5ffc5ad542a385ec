#!/usr/bin/env python3
"""The launcher window of the program, end to end, under a 1920x1080 Xvfb
screen (the test runs under xvfb-run): scripted automation and screenshots,
the window-size file, keyboard navigation, the picker self-test with a
logging zenity, and the netplay hand-off without a window."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from ktest_util import pointer_home  # noqa: E402

EXE = sys.argv[1]
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(work, env_extra, args=("--launcher",)):
    env = dict(os.environ)
    env.update(env_extra)
    # Each run finds the pointer where a fresh X server has it.
    pointer_home(env["DISPLAY"])
    p = subprocess.run([EXE, *args], cwd=work, env=env, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def same_picture(a, b):
    p = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", a, b, "null:"], capture_output=True, text=True)
    return p.stderr.strip() == "0"


def data_dir_exe(work):
    # A private copy of the program folder, so launcher-window.ini and the
    # settings land in the test's own folder.
    folder = os.path.join(work, "bin")
    shutil.copytree(os.path.dirname(os.path.realpath(EXE)), folder, symlinks=True,
                    ignore=shutil.ignore_patterns("*.pst", "saves", "overlay_*"))
    return os.path.join(folder, os.path.basename(EXE))


with tempfile.TemporaryDirectory() as work:
    exe = data_dir_exe(work)
    EXE = exe
    ini = os.path.join(os.path.dirname(exe), "launcher-window.ini")
    # 1: three commands, one shot of 1100x880, the boot marks in order, a clean exit.
    rc, out, err = run(work, {"PSX_LAUNCHER_BOOT_TIMING": "1", "LNG_SCRIPT": "view:settings;wait:30;shot:s.png"})
    check(rc == 0, "window run exits 0 (%d)" % rc)
    lines = err.splitlines()
    def at(text):
        return next((i for i, l in enumerate(lines) if text in l), -1)
    order = [at("[dbg] script: 3 commands"), at("[dbg] shot -> s.png (1100x880)")]
    labels = ["vui:run_window:enter", "vui:platform_open:begin", "vui:platform_open:window+gl_ready",
              "vui:model+binds_ready", "vui:backend_run:begin", "vui:imgui_gl_ready", "vui:textures_loaded",
              "vui:fonts_built", "vui:first_swap", "vui:action_requested", "vui:input_closed",
              "vui:backend_closed", "vui:platform_closed"]
    marks = [at("  " + l) for l in labels]
    check(all(i >= 0 for i in order + marks), "every line is printed: %s" % (order + marks))
    check(order[0] < order[1] < marks[-4], "script line, then the shot, then the closing marks")
    check(marks == sorted(marks), "boot marks in order")
    check("kestralon: launcher closed; exiting." in out, "the host's closing line")
    check(png_size(os.path.join(work, "s.png")) == (1100, 880), "shot is 1100x880")
    # The first font build names how emoji and flags are drawn, once.
    check(err.count("[vui] color emoji backend: ") == 1 and
          "[vui] color emoji backend: none; flags: bundled sheet\n" in err, "the emoji line, once")
    # LNG_SMOKE_FRAMES closes the launcher as its close button does.
    rc, out, err = run(work, {"LNG_SMOKE_FRAMES": "3"})
    check(rc == 0 and "kestralon: launcher closed; exiting." in out, "a smoke run of 3 frames quits (%d)" % rc)

    # 2: a resize is remembered in layout units, in exactly this text.
    rc, out, err = run(work, {"LNG_SCRIPT": "size:1300x900;wait:2;quit"})
    with open(ini) as f:
        text = f.read()
    check(text == "# Launcher dimensions in logical UI units.\nlogical_width=1300\nlogical_height=900\n",
          "launcher-window.ini text: %r" % text)
    # A window shrunk below 200 layout units leaves the file as it was.
    rc, out, err = run(work, {"LNG_SCRIPT": "size:150x150;wait:2;quit"})
    with open(ini) as f:
        check(f.read() == text, "a 150x150 window is not remembered")
    # A malformed width falls back to the default size.
    with open(ini, "w") as f:
        f.write("logical_width=1200x\nlogical_height=900\n")
    rc, out, err = run(work, {"LNG_SCRIPT": "shot:d.png"})
    check(png_size(os.path.join(work, "d.png")) == (1100, 880), "logical_width=1200x gives 1100x880")

    # 3: Credits through the text trace; keyboard navigation to the netplay page and back.
    # A disc is given, so the first-run setup stays closed over the views.
    with open(os.path.join(work, "fake.bin"), "wb") as f:
        f.write(bytes(4096))
    with open(os.path.join(work, "fake.cue"), "w") as f:
        f.write('FILE "fake.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
    with_disc = ("--launcher", "--disc", os.path.join(work, "fake.cue"))
    trace = os.path.join(work, "trace.txt")
    rc, out, err = run(work, {"LNG_SCRIPT": "view:credits;wait:2;shot:credits.png", "LNG_TEXT_TRACE": trace},
                       with_disc)
    with open(trace) as f:
        words = f.read().splitlines()
    check("Credits have not been supplied for this title." in words, "credits text drawn")
    check("CREDITS" in words and "< Back" in words, "credits heading and back button drawn")
    check(same_picture(os.path.join(work, "credits.png"), os.path.join(GOLDEN, "credits.png")),
          "Credits equal the golden picture")
    os.remove(trace)
    # A script's frames that repeat the picture are not drawn again (a drawn
    # frame a second all the same), and a picture taken after them is the
    # one the window shows.
    rc, out, err = run(work, {"LNG_SCRIPT": "view:credits;wait:3;shot:drawn.png;fps:begin;wait:90;fps:end;"
                                            "shot:idle.png"}, with_disc)
    rate = re.search(r"\[dbg\] fps: (\d+) frames in ([\d.]+) s = [\d.]+/s \((\d+) drawn\)", err)
    check(rate is not None, "the idle frames are counted: %s" % err[-1500:])
    if rate:
        frames, seconds, drawn = int(rate.group(1)), float(rate.group(2)), int(rate.group(3))
        check(frames >= 90 and drawn <= 3 + int(seconds), "%d of %d idle frames in %.1f s drawn" % (drawn, frames,
                                                                                                   seconds))
    check(same_picture(os.path.join(work, "idle.png"), os.path.join(work, "drawn.png")),
          "the picture after the idle frames is the one drawn before them")
    # With a disc and no running job the first Tab stop of the dashboard is the
    # footer's NETPLAY (PLAY is disabled for an unverified disc); on the netplay
    # mode page the first Tab stop is the header's name button, and "< Back"
    # is right of it (a further Tab goes down into the mode cards).
    rc, out, err = run(work, {"LNG_SCRIPT": "wait:2;shot:dash.png;key:tab;wait:1;key:return;wait:3;shot:nav1.png;"
                                            "key:tab;wait:1;key:right;wait:1;key:return;wait:3;shot:nav2.png",
                              "LNG_TEXT_TRACE": trace}, with_disc)
    with open(trace) as f:
        words = f.read().splitlines()
    check("NETPLAY" in words and "< Back" in words and words.index("NETPLAY") < words.index("< Back"),
          "Tab and Return reach the netplay page, then < Back: %s" % words)
    header = os.path.join(work, "header.png")
    subprocess.run(["convert", os.path.join(work, "dash.png"), "-crop", "1100x100+0+0", "+repage", header],
                   check=True)
    check(same_picture(header, os.path.join(GOLDEN, "header.png")), "the header equals the golden picture")
    check(same_picture(os.path.join(work, "nav2.png"), os.path.join(work, "dash.png")),
          "Return on < Back brings the dashboard back")
    check(not same_picture(os.path.join(work, "nav1.png"), os.path.join(work, "dash.png")),
          "Return on NETPLAY leaves the dashboard")

    # 4: the picker self-test with a logging zenity; exit 5; no picker at all.
    # The launcher ends after the self-test and the start goes on without it
    # (on the open BIOS beside the program): one frame of it is enough.
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    log = os.path.join(work, "zenity.log")
    with open(os.path.join(tools, "zenity"), "w") as f:
        f.write("#!/bin/sh\necho \"$*\" >> %s\necho \"preload=[$LD_PRELOAD]\" >> %s\nexit ${ZENITY_EXIT:-1}\n"
                % (log, log))
    os.chmod(os.path.join(tools, "zenity"), 0o755)
    # The program keeps the environment's own preload (the sanitizer run has
    # one); the launcher must not hand it on to the picker.
    rc, out, err = run(work, {"ZELVAR_UI_PICKER_SELFTEST": "1", "PSX_EXIT_AFTER_FRAMES": "1", "PATH": tools + ":/usr/bin:/bin"})
    with open(log) as f:
        logged = f.read()
    check("--file-selection --title=Select game file" in logged, "zenity argv logged: %r" % logged)
    check("preload=[]" in logged, "the child gets no LD_PRELOAD")
    check("[picker-selftest] native_available=1" in out and "result=0" in out, "self-test with a cancel")
    rc, out, err = run(work, {"ZELVAR_UI_PICKER_SELFTEST": "1", "PSX_EXIT_AFTER_FRAMES": "1", "PATH": tools + ":/usr/bin:/bin",
                              "ZENITY_EXIT": "5"})
    check("[launcher] file picker: zenity exited 5; falling back to the built-in browser" in err,
          "exit 5 falls back")
    check("[picker-selftest] builtin_fallback=yes" in out, "fallback reported")
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    rc, out, err = run(work, {"ZELVAR_UI_PICKER_SELFTEST": "1", "PSX_EXIT_AFTER_FRAMES": "1", "PATH": empty})
    check("[picker-selftest] native_available=0" in out and "builtin_fallback=yes" in out, "no picker at all")

    # 5: a netplay launch for a one-player game opens no window.
    toml = exe + ".game.toml"
    with open(toml) as f:
        config = f.read()
    with open(toml, "w") as f:
        f.write(config.replace("players = 2", "players = 1", 1))
    record = os.path.join(work, "launch.json")
    with open(record, "w") as f:
        f.write("{}")
    rc, out, err = run(work, {"ZELVAR_NETPLAY_LAUNCH": record, "DISPLAY": "", "SDL_VIDEODRIVER": ""})
    with open(record + ".status") as f:
        status = json.load(f)
    check(status == {"ok": False, "why": "this build of the game cannot start a match it did not negotiate "
                                         "itself; update the game"}, "hand-off status: %r" % status)
    check("[launcher] SDL runtime" not in err, "no window opened for the hand-off")

print("check_window: %s" % ("FAIL" if failures else "PASS"))
sys.exit(1 if failures else 0)
