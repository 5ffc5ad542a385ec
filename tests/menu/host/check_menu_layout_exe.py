#!/usr/bin/env python3
"""Every text of the in-game menus drawn whole, in each renderer, in a
640 x 480 window and fullscreen on 1920 x 1080.

usage: check_menu_layout_exe.py EXE ROM [--shots DIR]

Runs EXE (the test flavour of the program) on ROM (our colour-bars guest
that keeps its picture up) with the software, OpenGL and Vulkan renderers,
rewind on, keys pushed through the debug server: the runtime menu (F1)
walked through every section and down every page, the save-state menu (F7)
with its slot pages and an empty slot's message on the on-screen display,
and the rewind panel (F8). KESTRALON_TEXT_AUDIT records the texts each menu
draws (the ImGui menu's, the software pictures' and the on-screen
display's) with their rectangles; every "FAULT" line (a text cut by its box
or picture, or drawn over another text or across a button's edge) fails the
test with its text, menu and size, and each run must have looked at every
menu it opened. A renderer the machine cannot start (no Vulkan driver) is
reported and skipped. --shots DIR keeps a picture of each menu. Exits 77
without Xvfb or xdotool.
"""
import os
import shutil
import subprocess
import sys
import time

from menu_exe_util import Install, ask, log, wait_for
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../support'))
from ktest_util import free_port, shots_option, start_x, windows_of  # noqa: E402

SKIP = 77
failures = []
vulkan_seen = []  # the sizes at which vulkaninfo listed a device


def check(ok, what):
    if not ok:
        failures.append(what)
        log("FAIL: " + what)
    return ok



def vulkan_device(display):
    """Whether vulkaninfo lists a device on the display's server."""
    if not shutil.which("vulkaninfo"):
        return False
    try:
        r = subprocess.run(["vulkaninfo", "--summary"], capture_output=True, text=True, errors="replace",
                           env=dict(os.environ, DISPLAY=display), timeout=60)
    except subprocess.TimeoutExpired:
        return False
    return "deviceName" in r.stdout


def run(exe, rom, renderer, screen, shots):
    name = "%s at %s" % (renderer, screen)
    x, display = start_x(screen + "x24")
    if not x:
        return False
    if renderer == "vulkan":
        # Asked again when it says no (a loaded machine can make it fail);
        # once a size had a device, every size must.
        found = any(vulkan_device(display) for _ in range(3))
        if found:
            vulkan_seen.append(screen)
        else:
            check(not vulkan_seen, "%s: vulkaninfo lists no Vulkan device, though it did at %s" % (name, vulkan_seen))
            if not vulkan_seen:
                log("note: %s left out: vulkaninfo lists no Vulkan device" % name)
            x.terminate()
            x.wait()
            return True
    prog = Install(exe)
    port = free_port()
    audit = os.path.join(prog.work, "audit.txt")
    try:
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy", KESTRALON_TEXT_AUDIT=audit)
        env.pop("SDL_VIDEODRIVER", None)
        mode = "--windowed" if screen == "640x480" else "--fullscreen"
        prog.start(["--no-launcher", mode, "--renderer", renderer, "--bios", rom, "--debug-port", str(port),
                    "--set", "controller.p1_device=keyboard"], env, {"PSX_REWIND": "1"})
        if not prog.wait_listening():
            check(False, "%s: the program started its debug server\n%s" % (name, prog.output()[-3000:]))
            return True
        wait_for(lambda: ask(port, {"cmd": "frame", "id": 1})["frame"] > 30, 120, "frames")
        xenv = dict(os.environ, DISPLAY=display)
        wid = wait_for(lambda: windows_of(prog.proc.pid, display, visible_only=True), 20, "the game window")[0]
        if mode == "--fullscreen":
            w, h = screen.split("x")
            subprocess.run(["xdotool", "windowmove", "--sync", wid, "0", "0"], env=xenv, check=True, timeout=30)
            subprocess.run(["xdotool", "windowsize", "--sync", wid, w, h], env=xenv, check=True, timeout=30)

        def key(*names):
            for k in names:
                r = ask(port, {"cmd": "host_key", "id": 2, "name": k})
                if r.get("ok") is not True:
                    raise RuntimeError("host_key %s: %s" % (k, r))
                time.sleep(0.12)

        def shot(what):
            if shots:
                time.sleep(0.4)
                subprocess.run(["import", "-window", wid, os.path.join(shots, "%s-%s-%s.png" % (what, renderer,
                                                                                              screen))],
                               env=xenv, timeout=30)

        # The runtime menu: every section, every page walked down.
        # (The debug server reports the software menu's state; OpenGL shows
        # the ImGui menu, given a moment.)
        key("F1")
        if renderer == "opengl":
            time.sleep(1.0)
        else:
            wait_for(lambda: ask(port, {"cmd": "runtime_menu", "id": 6}).get("open"), 30, "the runtime menu")
        shot("runtime-menu")
        for section in range(6):
            key("Return", *(["Down"] * 14))
            shot("runtime-menu-%d" % section)
            key("Escape", "Down")
        key("Escape")
        if renderer != "opengl":
            wait_for(lambda: not ask(port, {"cmd": "runtime_menu", "id": 7}).get("open"), 30, "the menu to close")
        else:
            time.sleep(0.5)
        # The save-state menu, its replay page, an empty slot's message.
        key("F7")
        time.sleep(0.5)
        shot("save-states")
        key("Tab")
        shot("replays")
        key("Tab", "Down", "Down", "Return")
        shot("empty-slot")
        key("Escape")
        # The rewind panel.
        time.sleep(1.0)
        key("F8")
        time.sleep(1.0)
        shot("rewind")
        key("Escape")
        time.sleep(0.5)
    except Exception as e:
        check(False, "%s: %s\n%s" % (name, e, prog.output()[-3000:]))
        return True
    finally:
        prog.stop(port)
        lines = open(audit).read().splitlines() if os.path.exists(audit) else []
        prog.cleanup()
        x.terminate()
        x.wait()
    scenes = {l.split(" | ")[0][len("SCENE "):] for l in lines if l.startswith("SCENE ")}
    menu = "menu-imgui" if renderer == "opengl" else "menu-sw"
    for surface in (menu, "savestate-menu", "osd", "rewind-panel"):
        check(surface in scenes, "%s: the audit saw the %s (it saw %s)" % (name, surface, sorted(scenes)))
    for l in lines:
        if l.startswith("FAULT "):
            check(False, "%s: %s" % (name, l))
    return True


def main():
    args = sys.argv[1:]
    shots = shots_option(args)
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            log("SKIP: %s is not installed" % tool)
            return SKIP
    exe, rom = (os.path.abspath(a) for a in args[:2])
    for renderer in ("software", "opengl", "vulkan"):
        for screen in ("640x480", "1920x1080"):
            if not run(exe, rom, renderer, screen, shots):
                log("SKIP: no private X server")
                return SKIP
    log("check_menu_layout_exe: %s" % ("FAIL (%d)" % len(failures) if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
