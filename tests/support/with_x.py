"""Runs a command on a private X server of its own and ends that server
after it: `with_x.py [--screen WxHxD] -- command args...`.
`with_x.py --hold-current -- command args...` starts no server: it holds
one connection to $DISPLAY's server while the command runs (see below),
and changes nothing else of the command's environment.

`xvfb-run -a` picks its display number by looking for lock files and then
starts the server; two tests doing that at once can both pick one number,
and the loser may then run its command against a display whose server has
gone. SDL meets no X server there and quietly takes its off-screen video
driver (a 1024x768 screen no pointer reaches), so a window test failed
without saying why. start_x claims the number with the server's lock file
and checks the server that answers is its own; SDL is held to X11 so a
missing server fails loudly.

An X server resets when its last client leaves, and a client connecting
during the reset is refused. start_x's servers never reset, so a test
program that opens and closes several windows in turn, or a check that
starts the program several times, never meets that; such a check puts the
pointer back in the middle of the screen before each run
(ktest_util.pointer_home), where a fresh server has it. A server started
elsewhere (xvfb-run's, for the whole test run) does reset: --hold-current
keeps it from doing so while the command runs."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ktest_util  # noqa: E402


def hold(display, seconds=30):
    """A connection to `display` that the server accepted, or None. Right
    after another client left, the server may be resetting and refuse us:
    try until it takes the connection."""
    xlib = ktest_util._libx11()
    deadline = time.time() + seconds
    while True:
        held = xlib.XOpenDisplay(display.encode())
        if held or time.time() >= deadline:
            return held
        time.sleep(0.05)


def release(held):
    if held:
        ktest_util._libx11().XCloseDisplay(held)


def main(argv):
    screen, current = "1920x1080x24", False
    while argv and argv[0] != "--":
        if argv[0] == "--screen" and len(argv) >= 2:
            screen, argv = argv[1], argv[2:]
        elif argv[0] == "--hold-current":
            current, argv = True, argv[1:]
        else:
            break
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv:
        print("usage: with_x.py [--screen WxHxD] [--hold-current] -- command args...", file=sys.stderr)
        return 2
    if current:
        # The whole test run shares one server with many short clients:
        # without a client of its own the server resets whenever the last
        # of them leaves, and a test connecting just then is refused.
        held = hold(os.environ["DISPLAY"]) if os.environ.get("DISPLAY") else None
        try:
            return subprocess.call(argv)
        finally:
            release(held)
    # A server handed in from outside (a check in a private network
    # namespace) is not what this wrapper is for: always start our own.
    os.environ.pop("KESTRALON_OUTER_DISPLAY", None)
    x, display = ktest_util.start_x(screen)
    if x is None:
        print("with_x: no X server could be started", file=sys.stderr)
        return 1
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11")
    env.pop("XAUTHORITY", None)
    try:
        return subprocess.call(argv, env=env)
    finally:
        x.terminate()
        try:
            x.wait(timeout=10)
        except subprocess.TimeoutExpired:
            x.kill()
            x.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
