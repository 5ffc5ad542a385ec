#!/usr/bin/env python3
"""A run that guest code ends on something the emulated machine cannot carry
out tells the player why, on the terminal and in the window.

usage: check_fatal_halt_exe.py EXE GUEST_DIR

EXE is the test flavour (its test BIOS boots our ROMs). Each of
fault_gp0.rom (an unknown GP0 opcode), fault_gp1.rom (GP1(09h)) and
fault_dma.rom (a DMA of 1 Mi words), run headless, ends with status 1 and a
FATAL line on standard error naming the same reason as the run report. In a
window on a private X server, the run shows an error box "The game stopped"
with that reason and ends with status 1 once the player closes it. Exits 77
(skipped) without Xvfb or xdotool.
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from ktest_util import SKIP, close_window, poll, with_x  # noqa: E402

FAULTS = {
    "fault_gp0.rom": "GPU GP0 unknown command 0xF0 (word 0xF0000000)",
    "fault_gp1.rom": "GPU GP1 unknown command 0x09 (word 0x09000000)",
    "fault_dma.rom": "DMA ch2 insane transfer length 0x100000 words (MADR=0x00100000 BCR=0x10000100 "
                     "CHCR=0x01000201)",
}
LINE = "FATAL: %s — emulation halted; the game has stopped (details in psx_last_run_report.json)."


def env_without_server(extra=None):
    env = dict(os.environ, **(extra or {}))
    for name in ("PSX_DEBUG_SERVER", "PSX_NO_LAUNCHER", "SDL_VIDEODRIVER"):
        env.pop(name, None)
    return env


def report_reason(folder):
    with open(os.path.join(folder, "psx_last_run_report.json")) as f:
        return json.load(f).get("reason")


def search_window(display, name):
    out = subprocess.run(["xdotool", "search", "--name", name], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, timeout=20)
    return out.stdout.split()


def body(c, work, display, exe, guest):
    for rom, reason in FAULTS.items():
        folder = os.path.join(work, "headless_" + rom)
        os.makedirs(folder)
        r = subprocess.run([exe, "--no-launcher", "--headless", "--bios", os.path.join(guest, rom), "--data-dir",
                            folder], cwd=folder, env=env_without_server(), capture_output=True, text=True,
                           timeout=120)
        c(r.returncode == 1, "%s ends with status 1 (%d)" % (rom, r.returncode))
        c((LINE % reason) in r.stderr, "%s: the terminal says why the game stopped" % rom, r.stderr[-1500:])
        c(report_reason(folder) == reason, "%s: the run report gives the same reason" % rom)

    # In a window: the error box, and the exit once it is closed.
    rom = "fault_gp1.rom"
    folder = os.path.join(work, "window")
    os.makedirs(folder)
    log = open(os.path.join(folder, "out.txt"), "w")
    p = subprocess.Popen([exe, "--no-launcher", "--renderer", "software", "--bios", os.path.join(guest, rom),
                          "--data-dir", folder], cwd=folder, env=env_without_server({"DISPLAY": display}),
                         stdout=log, stderr=subprocess.STDOUT)
    try:
        # The box, or the end of a run that showed none.
        found = poll(lambda: search_window(display, "^The game stopped$") or p.poll() is not None, 60)
        boxes = found if isinstance(found, list) else []
        c(bool(boxes) and p.poll() is None, "the window shows \"The game stopped\" and waits for the player")
        for wid in boxes:
            close_window(display, wid)
        try:
            status = p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            status = None
        c(status == 1, "closing the box ends the run with status 1 (%s)" % status)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        log.close()
    with open(os.path.join(folder, "out.txt")) as f:
        out = f.read()
    c((LINE % FAULTS[rom]) in out, "the windowed run says why on the terminal too", out[-1500:])
    return None


def main():
    exe, guest = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not os.path.exists(exe) or not all(os.path.exists(os.path.join(guest, r)) for r in FAULTS):
        print("SKIP: the test flavour or the fault ROMs are not built")
        return SKIP
    if subprocess.run(["which", "xdotool"], capture_output=True).returncode != 0:
        print("SKIP: xdotool is not installed")
        return SKIP
    return with_x("kestralon_fatal_", lambda c, work, display: body(c, work, display, exe, guest))


if __name__ == "__main__":
    sys.exit(main())
