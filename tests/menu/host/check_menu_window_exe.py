#!/usr/bin/env python3
"""The in-game menus of the real program in a window.

usage: check_menu_window_exe.py EXE ROM PORT OSD_TEXT_PNG GOLDEN_DIR [--update]

Runs EXE (the test flavour of the program) windowed with the software
presenter on ROM (our colour-bars guest that keeps its picture up: the
steps below take seconds of wall time on a loaded machine, and a guest that
returns after a number of frames would halt the machine between them) on a
private 640 x 480 X server, the window focused, keys typed with xdotool:
  - F1 opens the fallback "Game menu": the screen (import -window root)
    equals golden/game_menu.png (the guest dimmed behind the panel); the
    debug frame counter stands still; Escape closes it and frames advance;
    its Game section holds the Resume row, which closes it;
  - F7 opens the save-state menu: overlay_image save_states equals
    golden/save_states.png (slot 0: "01-03 / 12");
  - Return on empty slot 5 shows "Slot 5 is empty"; "3" then Shift+Return
    writes slot 3's file and shows "Saved slot 3";
  - Shift+F5 (quick load) without a quick save shows "No quick save exists";
  - a corrupt slot 4 shows "Load failed slot 4".
Messages are compared through host_osd_shot with OSD_TEXT_PNG's picture of
the expected text (made before the keys are typed, compared pixel by pixel
in process: a message is shown for two seconds of wall time). --update
rewrites the golden pictures instead of comparing. Exits 77 (skipped) when
Xvfb, xdotool or ImageMagick is missing.
"""
import glob
import os
import shutil
import subprocess
import sys
import time

from menu_exe_util import Checks, Install, ask, log, reached, wait_for
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../support'))
from ktest_util import decode_png, start_x, texts_shown, windows_of  # noqa: E402

SKIP = 77




def same_picture(a, b):
    """Pixel-equal (ImageMagick's count of differing pixels is 0)."""
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    return r.stderr.strip() == "0", r.stderr.strip()


def main():
    exe, rom, port = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
    osd_tool, golden = os.path.abspath(sys.argv[4]), os.path.abspath(sys.argv[5])
    update = "--update" in sys.argv[6:]
    for tool in ("Xvfb", "xdotool", "import", "compare"):
        if not shutil.which(tool):
            log("SKIP: %s is not installed" % tool)
            return SKIP
    x, display = start_x("640x480x24")
    if not x:
        log("SKIP: no private X server")
        return SKIP
    prog = Install(exe)
    check = Checks()
    xenv = dict(os.environ, DISPLAY=display)
    try:
        places = os.path.join(prog.work, "places.txt")
        env = dict(os.environ, DISPLAY=display, KESTRALON_TEXT_PLACES=places)
        env.pop("SDL_VIDEODRIVER", None)
        prog.start(["--no-launcher", "--windowed", "--renderer", "software", "--bios", rom, "--debug-port", str(port),
                    "--set", "controller.p1_device=keyboard"], env)
        if not prog.wait_listening():
            log("FAIL: no debug server:\n" + prog.output()[-3000:])
            return 1
        frame = lambda: ask(port, {"cmd": "frame", "id": 1})["frame"]
        wait_for(lambda: frame() > 30, 60, "frames")
        wid = wait_for(lambda: windows_of(prog.proc.pid, display, visible_only=True), 20, "the game window")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=xenv, check=True, timeout=20)
        time.sleep(0.5)

        def key(*names):
            subprocess.run(["xdotool", "key", "--window", wid] + list(names), env=xenv, check=True, timeout=20)

        def picture(name, path):
            target = os.path.join(golden, name)
            if update:
                shutil.copy(path, target)
                log("updated " + target)
                return
            same, detail = same_picture(path, target)
            check(same, "%s equals its golden picture (differing pixels: %s)" % (name, detail))

        def message_after(text, *keys):
            """Types keys, then checks the message shown. The expected picture
            is made before the keys and compared in process, so the check
            fits in the message's display time on a loaded machine."""
            want = os.path.join(prog.work, "want.png")
            subprocess.run([osd_tool, text, want], check=True)
            want_pixels = decode_png(want)
            key(*keys)

            def shown():
                r = ask(port, {"cmd": "host_osd_shot", "id": 2, "path": "osd.png"})
                return r.get("ok") is True and decode_png(os.path.join(prog.data, "osd.png")) == want_pixels

            check(reached(shown, seconds=15), 'the message "%s" is shown' % text)

        def menu_open():
            return ask(port, {"cmd": "runtime_menu", "id": 3}).get("open")

        # The fallback game menu.
        key("F1")
        try:
            wait_for(menu_open, 10, "the game menu")
        except RuntimeError:
            check(False, "F1 opens the game menu")
        time.sleep(0.5)
        a = frame()
        shot = os.path.join(prog.work, "screen.png")
        subprocess.run(["import", "-window", "root", shot], env=xenv, check=True, timeout=30)
        picture("game_menu.png", shot)
        time.sleep(0.3)
        check(frame() == a, "the frame stands still while the menu is open")
        key("Escape")
        check(reached(lambda: not menu_open(), lambda: frame() > a + 3, seconds=10),
              "Escape closes the menu and frames advance")
        # Its sections Disc, Display, Audio and Game: Game's page is the
        # Resume row, and Return on it goes back to the game.
        key("F1")
        shown = lambda: texts_shown(places, "menu-sw")
        check(reached(menu_open, lambda: "Game" in shown(), seconds=10), "F1 opens the game menu again")
        key("Down", "Down", "Down", "Return")
        check(reached(lambda: "Resume" in shown(), seconds=10),
              "the Game section shows the Resume row (%s)" % shown())
        a = frame()
        key("Return")
        check(reached(lambda: not menu_open(), lambda: frame() > a + 3, seconds=10),
              "Resume closes the menu and frames advance")

        # The save-state menu.
        overlay = lambda: ask(port, {"cmd": "overlay_image", "id": 4, "panel": "save_states", "path": "ss.png"})
        key("F7")
        try:
            wait_for(lambda: overlay().get("ok"), 10, "the save-state menu")
        except RuntimeError:
            check(False, "F7 opens the save-state menu")
        picture("save_states.png", os.path.join(prog.data, "ss.png"))
        message_after("Slot 5 is empty", "5", "Return")
        message_after("Saved slot 3", "3", "shift+Return")
        check(reached(lambda: glob.glob(os.path.join(prog.data, "**", "*slot02.pst"), recursive=True), seconds=10),
              "3 then Shift+Return writes slot 3's file")
        check(overlay().get("ok") is False, "a successful save closes the menu")

        message_after("No quick save exists", "shift+F5")

        saved = glob.glob(os.path.join(prog.data, "**", "*slot02.pst"), recursive=True)
        if saved:
            open(saved[0].replace("slot02.pst", "slot03.pst"), "wb").write(b"BXSP" + b"\xff" * 4096)
        key("F7")
        wait_for(lambda: overlay().get("ok"), 10, "the save-state menu again")
        message_after("Load failed slot 4", "4", "Return")

        if check.failures:
            log("FAILED: " + "; ".join(check.failures))
            log(prog.output()[-3000:])
            return 1
        return 0
    except Exception as e:
        log("FAIL: %s" % e)
        log(prog.output()[-3000:])
        return 1
    finally:
        prog.stop(port)
        prog.cleanup()
        x.terminate()
        x.wait()


if __name__ == "__main__":
    sys.exit(main())
