#!/usr/bin/env python3
"""Two launchers play the demo disc in a LAN room made through the netplay
screens, with the mouse and keyboard only (LNG_SCRIPT clicks and typing):

  check_launcher_netplay_ui.py EXE ROM DISC

  - A picks "LAN / Direct IP", names itself Ann, and creates a room in the
    Host Lobby dialog; alone in the room its PLAY is disabled with "Waiting
    for another player to join";
  - B picks "LAN / Direct IP", names itself Bob and joins with Join Direct at
    127.0.0.1:7777 (the dialog's defaults);
  - A's PLAY starts the match: both print "kestralon: launcher netplay slot=",
    and the live digests of both sessions are equal through tick 600.

Both launchers run in one private network namespace (unshare -n, with a
veth pair, one end at 10.77.0.1, for the address the host advertises) under one
private X server. Status 0 when all hold, 1 otherwise, 77 without Xvfb or
namespaces.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from check_launcher_lan import Launcher, netplay_lines, same_digests, wait_ticks, window_of  # noqa: E402
from ktest_util import Checks, start_x  # noqa: E402

SKIP = 77
# Places in the 1100 x 880 window: the mode page's LAN card, the Player Name
# dialog's field and Save, the footer's Host Lobby and Join Direct, the Host
# Lobby dialog's Create Lobby, the Join Direct dialog's button, the room's PLAY.
LAN_CARD = "234,270"
NAME_FIELD, NAME_SAVE = "550,445", "585,495"
HOST_LOBBY, JOIN_DIRECT = "119,818", "956,818"
CREATE_LOBBY, JOIN_BUTTON = "545,597", "530,582"
PLAY, PLAY_HOVER = "971,818", "960,810"


def entry(name):
    return ("wait:20;view:netplay_mode;wait:5;click:%s;wait:10;click:%s;wait:2;text:%s;wait:2;click:%s;wait:5;"
            % (LAN_CARD, NAME_FIELD, name, NAME_SAVE))


def run(c, exe, rom, disc, work):
    netns = "/proc/self/ns/net"
    # Alone in the room, a press on PLAY (disabled) shows why it waits; the
    # press once B is in starts the match (at another point of the button,
    # so that the pointer moves onto it again).
    host_script = (entry("Ann") + "click:%s;wait:20;click:%s;wait:20;click:%s;wait:30;np-wait-members:2;wait:180;"
                   "click:%s;wait:3000" % (HOST_LOBBY, CREATE_LOBBY, PLAY_HOVER, PLAY))
    guest_script = entry("Bob") + "click:%s;wait:20;click:%s;wait:3000" % (JOIN_DIRECT, JOIN_BUTTON)
    a = Launcher(exe, rom, disc, work, "a", netns, host_script, os.environ["DISPLAY"])
    a.env["LNG_TEXT_TRACE"] = os.path.join(work, "a_texts.txt")
    a.start()
    b = None
    try:
        deadline = time.time() + 120
        while time.time() < deadline and not os.path.exists(a.room_file()):
            if a.proc.poll() is not None:
                break
            time.sleep(0.1)
        c(os.path.exists(a.room_file()), "A creates a LAN room through the Host Lobby dialog", a.output()[-2000:])
        time.sleep(2)
        with open(a.env["LNG_TEXT_TRACE"]) as f:
            texts = f.read().splitlines()
        c("Waiting for another player to join" in texts,
          "alone in the room, A's PLAY waits: Waiting for another player to join")
        b = Launcher(exe, rom, disc, work, "b", netns, guest_script, os.environ["DISPLAY"]).start()
        c(a.wait_for("netplay: LAN Bob has joined."), "B joins with Join Direct at 127.0.0.1:7777", b.output()[-2000:])
        # B's window took the keyboard and mouse focus: A's gets it back for its PLAY.
        win = window_of(a.proc.pid, os.environ["DISPLAY"])
        subprocess.run(["xdotool", "windowfocus", "--sync", win or "0"], env=dict(os.environ),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        ok = a.wait_for("kestralon: launcher netplay slot=", timeout=180) and \
            b.wait_for("kestralon: launcher netplay slot=", timeout=60)
        c(ok, "A's PLAY starts the match on both: kestralon: launcher netplay slot=...",
          a.output()[-2500:] + "\n----\n" + (b.output()[-2500:] if b else ""))
        if not ok:
            return
        la, lb = netplay_lines(a.output()), netplay_lines(b.output())
        c(la[0][0] == "0" and lb[0][0] == "1" and la[0][5] == lb[0][5],
          "A is slot 0 and B slot 1 of one session", "%s %s" % (la, lb))
        c(wait_ticks([a, b], 600, {}), "both sessions reach tick 600")
        same_digests(c, a, b, {}, 600, "the match")
    finally:
        for p in (a, b):
            if p:
                p.stop()


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    if not os.environ.get("KESTRALON_PRIVATE_NET"):
        if not shutil.which("unshare"):
            print("SKIP: no unshare")
            return SKIP
        x, display = start_x("1920x1080x24")
        if not x:
            print("SKIP: no private X server (Xvfb)")
            return SKIP
        try:
            env = dict(os.environ, KESTRALON_PRIVATE_NET="1", DISPLAY=display)
            # A veth pair gives the host an address to advertise.
            net = ("ip link set lo up && ip link add np0 type veth peer name np1 && ip addr add 10.77.0.1/24 dev np0 && "
                   "ip link set np1 up && ip link set np0 up && exec \"$@\"")
            return subprocess.run(["unshare", "-rn", "sh", "-c", net, "sh",
                                   sys.executable, os.path.abspath(argv[0]), *argv[1:]], env=env).returncode
        finally:
            x.terminate()
            x.wait()
    c = Checks()
    work = tempfile.mkdtemp(prefix="kestralon_np_ui_")
    try:
        run(c, *(os.path.abspath(p) for p in argv[1:4]), work)
    except (subprocess.SubprocessError, OSError) as e:
        c(False, str(e))
    finally:
        if not c.failures:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("work kept in", work)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
