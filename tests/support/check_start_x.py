#!/usr/bin/env python3
"""The private X servers the window checks start (ktest_util.start_x) take
every client, however soon after the last one left:

    check_start_x.py [ROUNDS]

Each round starts a server and, with no pause, connects a client as soon as
start_x has closed its own look at the server (once: no retry), closes it and
connects the next at once, as a check does that starts the program right
away and again after a run ended; a server that resets when its last client
leaves refuses such clients now and then. A pointer a client moved to a
corner is back in the middle of the screen after pointer_home, as a fresh
server has it. Status 0 when every round holds, 1 otherwise, 77 without
Xvfb.
"""
import ctypes
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ktest_util  # noqa: E402

SCREEN = (640, 480)
CLIENTS = 4  # one after another in each round


def main(argv):
    rounds = int(argv[1]) if len(argv) > 1 else 25
    if not shutil.which("Xvfb"):
        print("SKIP: no private X server (Xvfb)")
        return ktest_util.SKIP
    xlib = ktest_util._libx11()
    c = ktest_util.Checks()
    refused, pointers = [], []
    for i in range(rounds):
        x, display = ktest_util.start_x("%dx%dx24" % SCREEN)
        if x is None:
            c(False, "round %d: a private X server started" % i)
            break
        try:
            for k in range(CLIENTS):
                held = xlib.XOpenDisplay(display.encode())
                if not held:
                    refused.append((i, k))
                    continue
                if k == 0:
                    xlib.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                                  ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                                                  ctypes.c_int]
                    xlib.XWarpPointer(held, 0, xlib.XDefaultRootWindow(held), 0, 0, 0, 0, 3, 5)
                xlib.XCloseDisplay(held)
            moved = ktest_util.pointer_at(display)
            ktest_util.pointer_home(display)
            pointers.append((moved, ktest_util.pointer_at(display)))
        finally:
            x.terminate()
            x.wait()
    c(not refused, "%d rounds of %d clients each connecting at once after the last left: none refused%s"
      % (rounds, CLIENTS, " (refused: round, client %s)" % refused if refused else ""))
    middle = (SCREEN[0] // 2, SCREEN[1] // 2)
    c(pointers and all(p == ((3, 5), middle) for p in pointers),
      "the pointer stays where a client moved it, and pointer_home puts it at %s (%s)"
      % (middle, sorted(set(pointers), key=repr)))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
