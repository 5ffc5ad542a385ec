#!/usr/bin/env python3
"""The launcher's screens at 1100 x 880 as pictures for the documentation,
made by the launcher's own scripted automation (docs/launcher-automation.md).

usage: launcher-screenshots.py BUILD_DIR DOCS_DIR     (`make screenshots`)

Needs an X server ($DISPLAY; `make screenshots` runs it under xvfb-run).
The program and the demo disc are copied to /tmp/kestralon (the folder the
pictures show), every view is opened in turn and each picture is written to
DOCS_DIR/screens/<view>.png; the dashboard's also to DOCS_DIR/dashboard.png,
the README's picture.
"""
import os
import shutil
import subprocess
import sys

ROOT = "/tmp/kestralon"
# What marks ROOT as this script's own: a folder of that name without it is
# someone else's and is never removed.
MARK = ".launcher-screenshots"

# (picture, script steps, environment): each group is one launcher run.
RUNS = [
    ("fresh", [("setup", "wait:30")]),
    ("disc", [
        ("dashboard", "wait:10"),
        ("settings-general", "view:settings;wait:8"),
        ("settings-display", "click-text:Display;wait:8"),
        ("settings-pgxp", "click-text:PGXP;wait:8"),
        ("settings-presentation", "click-text:Presentation;wait:8"),
        ("settings-hotkeys", "click-text:Hotkeys;wait:8"),
        ("controller", "view:controller;wait:8"),
        ("mods", "view:mods;wait:8"),
        ("mods-packages", "click-text:Installed packages;wait:8"),
        ("assist-tools", "view:assist_tools;wait:8"),
        ("credits", "view:credits;wait:8"),
        ("netplay-mode", "view:netplay_mode;wait:8"),
    ]),
    ("named", [
        ("netplay", "view:netplay;wait:12"),
        ("netplay-host", "click-text:Host Lobby;wait:10"),
        ("lobby", "click-text:Cancel;wait:4;np-host:Screens;wait:20"),
    ]),
    ("picker", [("new-memory-card", "click-text:New;wait:10")]),
]


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    build, docs = (os.path.abspath(a) for a in argv[1:])
    if not os.environ.get("DISPLAY"):
        print("launcher-screenshots: no X server (run it through `make screenshots`)")
        return 1
    if os.path.lexists(ROOT) and not os.path.isfile(os.path.join(ROOT, MARK)):
        print("launcher-screenshots: %s exists and is not this script's; move it away first" % ROOT)
        return 1
    shutil.rmtree(ROOT, ignore_errors=True)
    os.makedirs(ROOT)
    open(os.path.join(ROOT, MARK), "w").close()
    shutil.copytree(os.path.join(build, "bin"), os.path.join(ROOT, "bin"), symlinks=True,
                    ignore=shutil.ignore_patterns("*.pst", "saves", "overlay_*", "settings.toml",
                                                  "launcher-window.ini", "bios.cfg", "disc.cfg"))
    disc = os.path.join(ROOT, "disc")
    os.makedirs(disc)
    with open(os.path.join(build, "demo", "demo.cue")) as f:
        sheet = f.read()
    shutil.copy(os.path.join(build, "demo", "demo.cue"), disc)
    for line in sheet.splitlines():
        if line.startswith("FILE "):
            shutil.copy(os.path.join(build, "demo", line.split('"')[1]), disc)
    screens = os.path.join(docs, "screens")
    os.makedirs(screens, exist_ok=True)
    exe = os.path.join(ROOT, "bin", "kestralon_bundled")
    made = []
    for kind, shots in RUNS:
        data = os.path.join(ROOT, "data-" + kind)
        os.makedirs(data, exist_ok=True)
        if kind == "named":
            with open(os.path.join(data, "settings.toml"), "w") as f:
                f.write('[netplay]\nplayer_name = "Player"\n')
        script = ["size:1100x880", "wait:4"]
        for name, steps in shots:
            # The pointer rests on the game's title: no tooltip in the picture.
            script += [steps, "point-text:Marrowhelm;wait:3", "shot:" + os.path.join(screens, name + ".png")]
            made.append(name)
        script.append("quit")
        env = dict(os.environ, LNG_SCRIPT=";".join(script), SDL_AUDIODRIVER="dummy")
        if kind == "picker":
            env["ZELVAR_UI_BUILTIN_FILE_PICKER"] = "1"
        args = [exe, "--launcher", "--data-dir", data]
        if kind != "fresh":
            args += ["--disc", os.path.join(disc, "demo.cue")]
        p = subprocess.run(args, cwd=ROOT, env=env, capture_output=True, text=True, errors="replace", timeout=300)
        if p.returncode != 0 or "click-text: no text" in p.stderr:
            print(p.stderr[-3000:])
            print("launcher-screenshots: the %s run failed" % kind)
            return 1
    for name in made:
        path = os.path.join(screens, name + ".png")
        if shutil.which("convert"):
            # Without the date chunks an unchanged screen is the same file
            # again, so a rerun leaves only the pictures that changed.
            subprocess.run(["convert", path, "-define", "png:compression-level=9",
                            "-define", "png:exclude-chunks=date,time", path], check=True)
    shutil.copy(os.path.join(screens, "dashboard.png"), os.path.join(docs, "dashboard.png"))
    shutil.rmtree(ROOT, ignore_errors=True)
    print("launcher-screenshots: %d pictures in %s" % (len(made), screens))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
