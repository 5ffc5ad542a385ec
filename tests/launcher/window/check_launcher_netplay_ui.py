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

With --online-list, one launcher lists the rooms of our lobby stand-in on
127.0.0.1: "No lobbies yet - host one." once the stand-in's answer is in;
then, with the stand-in stopped, the dropped connection shows no error until
Refresh tries the server again and ends in "Could not reach lobby server.".

Both launchers run in one private network namespace (unshare -n, with a
veth pair, one end at 10.77.0.1, for the address the host advertises) under one
private X server. Status 0 when all hold, 1 otherwise, 77 without Xvfb or
namespaces.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from check_launcher_lan import (Launcher, netplay_lines, same_digests, standin_listening, wait_ticks,  # noqa: E402
                                window_of)
from demo_run import RunFailed  # noqa: E402
from ktest_util import click_at, in_private_net, poll, run_check, text_place, texts_shown, windows_of  # noqa: E402

# Places in the 1100 x 880 window: the mode page's LAN card, the Player Name
# dialog's field and Save (below its Discord sign-in, which the lobby glue
# offers), the footer's Host Lobby and Join Direct, the Host
# Lobby dialog's Create Lobby, the Join Direct dialog's button, the room's PLAY.
LAN_CARD = "234,270"
NAME_FIELD, NAME_SAVE = "516,491", "552,542"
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
        # The press on PLAY comes some frames after the room: a loaded
        # machine may take seconds for them (B starts only afterwards).
        def waiting_shown():
            if not os.path.exists(a.env["LNG_TEXT_TRACE"]):
                return False
            with open(a.env["LNG_TEXT_TRACE"]) as f:
                return "Waiting for another player to join" in f.read().splitlines()
        c(poll(lambda: waiting_shown() or a.proc.poll() is not None, 60) and waiting_shown(),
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


ONLINE_CARD = (678, 270)


def tcp_opens():
    """(connections asked for, of them refused or failed) by this network
    namespace's programs so far (its TCP counters)."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Tcp:")]
    tcp = dict(zip(rows[0][1:], rows[1][1:]))
    return int(tcp["ActiveOpens"]), int(tcp["AttemptFails"])


def online_list(c, exe, rom, disc, work):
    """The online list against our lobby stand-in on 127.0.0.1: signed in with
    an account the stand-in knows, the list the stand-in answers (empty) reads
    "No lobbies yet - host one."; the stand-in then stops, and the dropped
    connection alone shows no error, but Refresh tries the server again and
    ends in "Could not reach lobby server.". The clicks come from outside
    (xdotool) when the screen shows what each waits for."""
    standin = os.path.join(HERE, "..", "..", "net", "lobby", "standins", "lobby_standin.py")
    log_path = os.path.join(work, "standin.log")
    log = open(log_path, "wb")
    lobby = subprocess.Popen(["/usr/bin/python3", standin, "--port", "8765", "--game", "Marrowhelm",
                              "--account", "p-ann-0001:s3cret-ann"], stdout=log, stderr=subprocess.STDOUT)
    # The script only holds the window open once it shows the mode page.
    script = "wait:20;np-url:ws://127.0.0.1:8765;np-name:Ann;view:netplay_mode;wait:100000"
    a = Launcher(exe, rom, disc, work, "a", "/proc/self/ns/net", script, os.environ["DISPLAY"])
    with open(os.path.join(a.folder, "netplay_secret"), "w") as f:
        f.write("p-ann-0001 s3cret-ann\n")
    places = a.env["KESTRALON_TEXT_PLACES"] = os.path.join(work, "a_places.txt")
    display = os.environ["DISPLAY"]

    def shows(pred, timeout=90):
        """pred(the last frame's texts) first true within `timeout` seconds
        while the launcher runs."""
        return poll(lambda: a.proc.poll() is not None or pred(texts_shown(places)), timeout, 0.02) and \
            a.proc.poll() is None and pred(texts_shown(places))

    def logged(what):
        with open(log_path, "rb") as f:
            return what in f.read().decode(errors="replace").splitlines()

    def seen():
        return "\n".join(texts_shown(places))

    try:
        standin_listening(log_path, lobby)
        c(logged("listening"), "the lobby stand-in listens", open(log_path, "rb").read().decode(errors="replace"))
        a.start()
        wid = poll(lambda: a.proc.poll() is not None or (windows_of(a.proc.pid, display) or [None])[-1],
                   60, 0.05)
        c(isinstance(wid, str), "the launcher shows its window", a.output()[-2000:])
        if not isinstance(wid, str):
            return
        # The Online Netplay card takes a click once the saved sign-in is
        # checked (the page then names the account).
        c(shows(lambda t: "Signed in as" in t), "the mode page signs in with the stand-in's account", seen())
        click_at(display, wid, ONLINE_CARD)
        # The stand-in's answer to the list lists this player among those
        # online, so the frame that no longer says nobody is online draws
        # the answer's (empty) list of rooms.
        c(shows(lambda t: logged("op list") and "Nobody else is online for this game." not in t and
                "No lobbies yet - host one." in t and "Connecting to lobby server\u2026" not in t and
                "SERVER CHAT" in t),
          "signed in and connected, the stand-in's empty list reads \"No lobbies yet - host one.\"",
          seen() + "\n----\n" + open(log_path, "rb").read().decode(errors="replace") + a.output()[-2000:])
        lobby.kill()
        lobby.wait()
        # The server chat and the players online go with the connection.
        c(shows(lambda t: "SERVER CHAT" not in t and "Nobody else is online for this game." in t),
          "the stand-in gone, the launcher drops the connection", seen())
        refresh = text_place(places, "Refresh")
        c(refresh is not None, "the footer shows Refresh", seen())
        if refresh is None:
            return
        opens, fails = tcp_opens()
        c("Could not reach lobby server." not in texts_shown(places),
          "before Refresh, the dropped connection alone shows no \"Could not reach lobby server.\"", seen())
        click_at(display, wid, refresh)
        c(shows(lambda t: "Could not reach lobby server." in t), "with the stand-in stopped, Refresh ends in "
          "\"Could not reach lobby server.\"", seen() + "\n----\n" + a.output()[-2000:])
        now_opens, now_fails = tcp_opens()
        c(now_opens > opens and now_fails > fails, "Refresh asked the stopped server again (a refused connection)",
          "TCP ActiveOpens %d -> %d, AttemptFails %d -> %d" % (opens, now_opens, fails, now_fails))
    finally:
        if a.proc:
            a.stop()
        if lobby.poll() is None:
            lobby.kill()
            lobby.wait()
        log.close()


def main(argv):
    mode, paths = run, argv[1:]
    if len(argv) == 5 and argv[1] == "--online-list":
        mode, paths = online_list, argv[2:]
    if len(paths) != 3:
        print(__doc__)
        return 2
    # A veth pair gives the host an address to advertise.
    status = in_private_net(argv, screen="1920x1080x24",
                            net="ip link set lo up && ip link add np0 type veth peer name np1 && "
                                "ip addr add 10.77.0.1/24 dev np0 && ip link set np1 up && ip link set np0 up")
    if status is not None:
        return status
    return run_check("kestralon_np_ui_", lambda c, work: mode(c, *(os.path.abspath(p) for p in paths), work),
                     errors=(RunFailed,))

if __name__ == "__main__":
    sys.exit(main(sys.argv))
