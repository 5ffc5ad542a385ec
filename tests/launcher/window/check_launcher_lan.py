#!/usr/bin/env python3
"""Two launchers meet in a LAN room and play the demo disc, then a rematch:
the product flavour of the program, two network namespaces joined by a veth
pair (10.66.0.1 and 10.66.0.2), one private X server.

  check_launcher_lan.py EXE ROM DISC
  check_launcher_lan.py --online EXE ROM DISC  A and B in an online room of the
        stand-in lobby and coturn (a router namespace between them that
        forwards nothing between the players: only the TURN relay joins
        them), a relay-via-ICE room: START, both sessions on the room's ICE
        hub, equal digests for 600 frames
  check_launcher_lan.py --records EXE ROM DISC  launch records made from a
        room of the stand-in lobby (created, joined, both ready, a host-relay
        launch): two processes given them through ZELVAR_NETPLAY_LAUNCH print
        "netplay handoff: ... -> session 1, slot S" and play 600 frames with
        equal digests
  check_launcher_lan.py --same-install EXE ROM DISC  two copies of one installation (one folder, one
        data folder) on loopback: A hosts, B joins through the room file; both sessions run within 5 s
        of A's START and play 600 ticks with equal digests
  check_launcher_lan.py --online-loopback EXE ROM DISC  A and B on one machine with loopback only, in an
        online room of the stand-in lobby on 127.0.0.1: the room's ICE hub connects them with host
        candidates (libnice), START, 600 ticks with equal digests
  check_launcher_lan.py --bench EXE ROM DISC   only the first START: prints
        "start_to_running_ms=N", the time from A's START to both sessions
        running (the benchmark bench_lan_start reads it)

  - A hosts a LAN room with a password as "Ann"; B's first browse lists it; B's
    JOIN as game version 0.1.2 is refused with the build text; B, as 0.1.1 and
    also wanting the name "Ann", is seated as "Ann (2)";
  - A's START: both print the launcher netplay line (slots=2 mask=0x3, A
    without a peer, B with A's endpoint, one session), both windows paused at
    one tick about frame 500 give equal screenshot_file pictures, and both
    play the demo with equal live digests for 600 frames;
  - B's JOIN carries the password it typed (the room's wire form); a
    replay of it from another sender is ignored while B is heard from; the
    room file (beside A's program) holds the password's SHA-256 digest and
    never its text;
  - Escape in B's game window (xdotool): A says the match ended
    (netplay_peer_disconnect) and returns to the room, whose file says it is
    no longer started; START again: both print "rematch from lobby
    (netplay=1)" and play session N+1 with equal digests.

Every command of the launchers goes through their netplay callback table
(LNG_SCRIPT). One line per fact; status 0 when all hold, 1 otherwise, 77
without Xvfb or namespaces.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from check_netplay import TwoNamespaces, live_digests, pause_both, sh  # noqa: E402
from demo_run import DebugClient, RunFailed  # noqa: E402
from ktest_util import SKIP, decode_png, in_private_net, poll, run_check, windows_of, x_window_list  # noqa: E402

PASSWORD = "hunter2-kestralon"
# After the first match the host waits 300 more frames before its second
# START, so that the guest has shown its screen (np-screen) before the
# rematch takes it away again.
HOST_SCRIPT = ("np-name:Ann;np-host:Ann's room|%s;np-wait-members:2;np-pump:420;np-start;np-launch;np-pump:30;"
               "np-screen;np-pump:300;np-start;np-launch"
               % PASSWORD)
GUEST_SCRIPT = ("np-name:Ann;np-scope:1;np-browse;np-wait-rows:1;np-join:0|%s;np-launch;np-pump:30;np-screen;np-launch"
                % PASSWORD)
# B first asks as another release of the game (0.1.2 to A's 0.1.1): refused
# with the build text; then as A's release.
GUEST_SCRIPT_OTHER_BUILD_FIRST = ("np-name:Ann;np-scope:1;np-browse;np-wait-rows:1;np-game-version:0.1.2;np-join:0|%s;"
                                  "np-game-version:0.1.1;np-join:0|%s;np-launch;np-pump:30;np-screen;np-launch"
                                  % (PASSWORD, PASSWORD))
OTHER_BUILD = "That room runs another build of the game. Both players need the same release."
NETPLAY_LINE = re.compile(r"kestralon: launcher netplay slot=(\d+) slots=(\d+) mask=(0x[0-9a-f]+) bind=(\S*) "
                          r"peer=(\S*) session=(\d+)")


def copy_install(exe, folder):
    """A player's install folder: the program's own, without what a player's
    runs leave there."""
    shutil.copytree(os.path.dirname(os.path.realpath(exe)), folder, symlinks=True,
                    ignore=shutil.ignore_patterns("*.pst", "saves", "overlay_*", "settings.toml", "*.ini",
                                                  "netplay_lan_lobby.txt*"))


class Launcher(DebugClient):
    def __init__(self, exe, rom, disc, work, name, netns, script, display):
        self.folder = os.path.join(work, name)
        copy_install(exe, self.folder)
        self.out_path = os.path.join(work, name + ".out")
        saves = os.path.join(self.folder, "saves")
        os.makedirs(saves, exist_ok=True)
        self.netns = netns
        self.port = 47600 if name == "a" else 47601
        self.data = saves
        self.args = ["nsenter", "--net=" + netns, "--", os.path.join(self.folder, os.path.basename(exe)),
                     "--launcher", "--bios", rom, "--disc", disc, "--data-dir", saves, "--windowed",
                     "--renderer", "software", "--debug-port", str(self.port)]
        self.env = dict(os.environ, DISPLAY=display, LNG_SCRIPT=script, SDL_AUDIODRIVER="dummy", PSX_DEBUG_SERVER="1",
                        PSX_NET_TEST_INPUT_SEED="7" if name == "a" else "9", PSX_NET_TEST_INPUT_FROM="100",
                        PSX_NET_LIVENESS_MS="60000")
        self.proc = None

    def start(self):
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(self.args, stdout=self.out, stderr=subprocess.STDOUT, env=self.env,
                                     cwd=self.folder)
        return self

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_for(self, what, timeout=120, count=1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.output().count(what) >= count:
                return True
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    # The session's debug server, reached inside the player's namespace.
    def ask(self, cmd, **keys):
        request = json.dumps(dict(cmd=cmd, id=1, **keys))
        code = ("import socket,sys\ns=socket.create_connection(('127.0.0.1',%d),timeout=60)\n"
                "s.sendall(sys.argv[1].encode()+b'\\n')\nd=b''\nwhile True:\n c=s.recv(1<<20)\n if not c: break\n"
                " d+=c\nsys.stdout.write(d.decode())" % self.port)
        for attempt in range(20):
            r = subprocess.run(["nsenter", "--net=" + self.netns, sys.executable, "-c", code, request],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=90)
            try:
                return json.loads(r.stdout)
            except json.JSONDecodeError:
                if self.proc.poll() is not None or attempt == 19:
                    raise RunFailed("%s: no answer\n%s" % (cmd, r.stderr[-500:] + self.output()[-2000:]))
                time.sleep(0.25)

    # The room file sits beside the program (copies of one installation
    # share it), whatever data folder --data-dir names.
    def room_file(self):
        return os.path.join(self.folder, "netplay_lan_lobby.txt")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


def standin_listening(log_path, proc, timeout=60):
    """Waits until the stand-in lobby says "listening" (a fixed second was too
    short on a loaded machine: the first connection was refused)."""
    deadline = time.time() + timeout
    while time.time() < deadline and proc.poll() is None:
        with open(log_path, "rb") as f:
            if b"listening" in f.read():
                return
        time.sleep(0.1)


def digest_ticks(lines):
    return [int(line.split("sim=")[1].split()[0]) for line in lines]


def wait_ticks(players, tick, since=0, timeout=300):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if all(max(digest_ticks(live_digests(p.output()[since.get(p, 0):])) or [-1]) >= tick for p in players):
            return True
        if any(p.proc.poll() is not None for p in players):
            return False
        time.sleep(0.2)
    return False


def same_digests(c, a, b, since, upto, what):
    """Every tick through `upto` that both players printed a live digest line
    for stood alike on both. A rollback episode runs ticks again and each run
    prints its line again: a tick first run on a prediction that proved wrong
    differs from its re-run, and the leader of an episode extended with a
    rereplay runs the span more often than its follower, so the lines are
    compared tick by tick, each player's last line of the tick (the run that
    stood)."""
    def stood(p):
        ticks = {}
        for line in live_digests(p.output()[since.get(p, 0):]):
            tick = int(line.split("sim=")[1].split()[0])
            if tick <= upto:
                ticks[tick] = line
        return ticks
    da, db = stood(a), stood(b)
    common = sorted(set(da) & set(db))
    differ = [t for t in common if da[t] != db[t]]
    c(len(common) >= upto // 32 - 2 and not differ,
      "%s: every live digest line that stood through tick %d is equal on both (%d ticks)" % (what, upto, len(common)),
      "\n".join("tick %d:\nA %s\nB %s" % (t, da[t], db[t]) for t in differ[:3]))


def netplay_lines(text):
    return [m.groups() for m in NETPLAY_LINE.finditer(text)]


def window_of(pid, display, timeout=60):
    """The last window the process shows (searched again until it appears)."""
    ids = poll(lambda: windows_of(pid, display), timeout, 0.5)
    return ids[-1] if ids else None


def started_at(p, t0, timeout=60):
    """The first time the player's session runs, polled every 2 ms."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if "psx_netplay: started transport=" in p.output():
            return time.monotonic()
        if p.proc.poll() is not None:
            return None
        time.sleep(0.002)
    return None


def bench(c, exe, rom, disc, work, display):
    with TwoNamespaces() as ns:
        if not ns.ok:
            c(False, "two network namespaces joined by a veth pair")
            return
        sh("nsenter --net=%s ip route add default dev npa" % ns.a)
        sh("nsenter --net=%s ip route add default dev npb" % ns.b)
        a = Launcher(exe, rom, disc, work, "a", ns.a, HOST_SCRIPT, display).start()
        b = None
        try:
            if not a.wait_for("[dbg] np-host: 0 "):
                c(False, "A hosts a LAN room", a.output()[-2000:])
                return
            b = Launcher(exe, rom, disc, work, "b", ns.b, GUEST_SCRIPT, display).start()
            t0 = None
            deadline = time.time() + 120
            while time.time() < deadline and t0 is None:
                if "[dbg] np-start: 0" in a.output():
                    t0 = time.monotonic()
                time.sleep(0.002)
            ends = [started_at(p, t0) for p in (a, b)] if t0 else [None]
            c(t0 is not None and None not in ends, "A's START and both sessions running",
              a.output()[-1500:] + (b.output()[-1500:] if b else ""))
            if t0 is not None and None not in ends:
                print("start_to_running_ms=%.1f" % ((max(ends) - t0) * 1000.0), flush=True)
        finally:
            a.stop()
            if b:
                b.stop()


class ThirdNamespace:
    """A third namespace joined to A's by a second veth pair: A's side
    10.66.1.1, the third 10.66.1.2 with its default route through A's."""

    def __init__(self, ns):
        self.ns = ns

    def __enter__(self):
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "600"])
        time.sleep(0.2)
        self.path = "/proc/%d/ns/net" % self.holder.pid
        # Made inside A's namespace, as the first pair (no name in this one).
        self.ok = (sh("nsenter --net=%s ip link add npa3 type veth peer name npc netns %d" % (
                       self.ns.a, self.holder.pid)) == 0 and
                   sh("nsenter --net=%s sh -c 'ip addr add 10.66.1.1/24 dev npa3 && ip link set npa3 up'" %
                      self.ns.a) == 0 and
                   sh("nsenter --net=%s sh -c 'ip addr add 10.66.1.2/24 dev npc && ip link set npc up && "
                      "ip link set lo up && ip route add default via 10.66.1.1'" % self.path) == 0)
        return self

    def __exit__(self, *exc):
        self.holder.kill()
        self.holder.wait()


def udp_payloads(pcap):
    """(source ip, source port, payload) of every IPv4 UDP datagram of an
    Ethernet pcap file."""
    import struct
    out = []
    with open(pcap, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return out
    little = data[:4] == b"\xd4\xc3\xb2\xa1"
    end = "<" if little else ">"
    pos = 24
    while pos + 16 <= len(data):
        incl = struct.unpack(end + "I", data[pos + 8:pos + 12])[0]
        frame = data[pos + 16:pos + 16 + incl]
        pos += 16 + incl
        if len(frame) != incl or len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
            continue
        ihl = (frame[14] & 15) * 4
        udp = frame[14 + ihl:]
        src = ".".join(str(b) for b in frame[26:30])
        out.append((src, struct.unpack(">H", udp[0:2])[0], udp[8:]))
    return out


def body(c, exe, rom, disc, work, display):
    with TwoNamespaces() as ns:
        c(ns.ok, "two network namespaces joined by a veth pair")
        if not ns.ok:
            return
        # A LAN has a route for its broadcasts.
        sh("nsenter --net=%s ip route add default dev npa" % ns.a)
        sh("nsenter --net=%s ip route add default dev npb" % ns.b)
        pcap = os.path.join(work, "veth.pcap")
        capture = subprocess.Popen(["nsenter", "--net=" + ns.a, "dumpcap", "-q", "-P", "-i", "npa", "-w", pcap],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        a = Launcher(exe, rom, disc, work, "a", ns.a, HOST_SCRIPT, display).start()
        b = None
        try:
            c(a.wait_for("[dbg] np-host: 0 "), "A hosts a LAN room with a password", a.output()[-2000:])
            b = Launcher(exe, rom, disc, work, "b", ns.b, GUEST_SCRIPT_OTHER_BUILD_FIRST, display).start()
            refused = b.wait_for("[dbg] np-join: lan:10.66.0.1:7777", timeout=60)
            first = next((l for l in b.output().splitlines() if l.startswith("[dbg] np-join:")), "")
            c(refused and "-> 0" not in first and first.endswith("(%s)" % OTHER_BUILD),
              "B's JOIN as game version 0.1.2 to A's 0.1.1 room is refused: \"%s\"" % OTHER_BUILD, first)
            c(b.wait_for("[dbg] np-join: lan:10.66.0.1:7777 \"LAN - Ann's room\" -> 0", timeout=60),
              "B's browse lists A's room (lan:10.66.0.1:7777) and B joins it", b.output()[-2000:])
            asked = re.search(r"np-wait-rows: \d+ row\(s\) after (\d+) list request", b.output())
            print("note: B listed the room after %s list request(s) (one 300 ms browse window each)" % (
                asked.group(1) if asked else "?"))
            c(a.wait_for("netplay: LAN Ann (2) has joined.", 10), "B, wanting the name Ann, sits as \"Ann (2)\"")
            # Another sender replays B's JOIN (its id and its password): B's
            # seat keeps its name and address.
            joins, deadline = [], time.time() + 6
            while not joins and time.time() < deadline:
                time.sleep(0.2)
                joins = [d for d in udp_payloads(pcap) if d[0] == "10.66.0.2" and
                         d[2].startswith(b"QARN3 JOIN\n") and ("\n%s\n" % PASSWORD).encode() in d[2]]
            c(bool(joins), "B's JOIN carries the password it typed on the veth")
            if joins:
                # The replay comes from a third namespace (10.66.1.2), routed to
                # A's through a second veth pair.
                with ThirdNamespace(ns) as third:
                    c(third.ok, "a third namespace routed to A's (10.66.1.2)")
                    # A PING first shows the third namespace reaches A's room;
                    # then B's JOIN, replayed.
                    subprocess.run(["nsenter", "--net=" + third.path, sys.executable, "-c",
                                    "import socket,sys; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                                    "s.settimeout(2.0)\nfor m in (b'QARN1 PING\\n', bytes.fromhex(sys.argv[1])):\n"
                                    " s.sendto(m, ('10.66.0.1', 7777))\n try:\n  print(s.recv(4096)[:10])\n"
                                    " except OSError:\n  print('silent')",
                                    joins[-1][2].hex()], stdout=open(os.path.join(work, "replay.out"), "w"), timeout=20)
                    answer = open(os.path.join(work, "replay.out")).read().splitlines()
                    time.sleep(0.5)
                lines = open(a.room_file()).read().split("\n")
                c(third.ok and answer == ["b'QARN1 PONG'", "silent"],
                  "the third namespace reaches A's room (PING answered) and B's JOIN replayed from there gets no "
                  "answer (%s)" % answer)
                c(a.output().count("has joined.") == 1 and "Ann (2)" in lines[10:12],
                  "the replayed JOIN changes no seat: B is still \"Ann (2)\" and joined once")
            # A presses START after 420 frames of its own: with many windows
            # drawn on one loaded machine that alone has taken over a minute.
            ok = a.wait_for("kestralon: launcher netplay slot=0", 180) and b.wait_for(
                "kestralon: launcher netplay slot=1", 60)
            la, lb = netplay_lines(a.output()), netplay_lines(b.output())
            c(ok and la and lb, "A's START launches both (B's seat kept B's address)",
              a.output()[-1500:] + b.output()[-1500:])
            if not (la and lb):
                return
            session = int(la[0][5])
            c(la[0][1:3] == ("2", "0x3") and la[0][3] == "0.0.0.0:7777" and la[0][4] == "",
              "A: slots=2 mask=0x3 bind=0.0.0.0:7777 without a peer (%s)" % (la[0],))
            c(lb[0][0] == "1" and lb[0][1:3] == ("2", "0x3") and lb[0][4] == "10.66.0.1:7777" and
              int(lb[0][5]) == session, "B: slot 1, peer 10.66.0.1:7777, the same session %d (%s)" % (session, lb[0],))
            # Both windows paused at one tick about frame 500 show the same picture.
            try:
                for p in (a, b):
                    p.wait_for("debug server LISTENING", 60)
                tick = pause_both(a, b, 500)
                shots = [p.screenshot("tick%d.png" % tick) for p in (a, b)]
                r = subprocess.run(["compare", "-metric", "AE", shots[0], shots[1], os.path.join(work, "diff.png")],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                c(r.stdout.strip() == "0", "both windows paused at tick %d: screenshot_file pictures equal "
                  "(compare -metric AE: %s)" % (tick, r.stdout.strip()))
                w, h, rows = decode_png(shots[0])
                c(len({px for row in rows for px in row}) > 20, "the picture is the demo's (%dx%d)" % (w, h))
                a.resume()
                b.resume()
            except (RunFailed, subprocess.SubprocessError) as e:
                c(False, "both windows paused at one tick about frame 500", str(e)[-2000:])
            c(wait_ticks([a, b], 640, {}), "both play 600 frames of the demo", a.output()[-1500:] + b.output()[-1500:])
            same_digests(c, a, b, {}, 600, "the first match")
            c("FIRST CORE DIVERGE" not in a.output() + b.output(), "the first match: no core divergence")
            # Escape in B's game window ends the match; both go back to the room.
            marks = {a: len(a.output()), b: len(b.output())}
            wid = window_of(b.proc.pid, display)
            c(wid is not None, "B's game window is on the X server",
              "B %s; the windows on %s:\n%s" % ("running" if b.proc.poll() is None else "ended", display,
                                                 x_window_list(display)))
            if wid:
                xenv = dict(os.environ, DISPLAY=display)
                subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=xenv, timeout=20)
                subprocess.run(["xdotool", "key", "--window", wid, "Escape"], env=xenv, timeout=20)
            c(a.wait_for("kestralon: netplay ended (netplay_peer_disconnect) \u2014 returning to lobby", 60),
              "A: the match ended (netplay_peer_disconnect), returning to the lobby", a.output()[-2000:])
            cleared = False
            deadline = time.time() + 60
            while time.time() < deadline and not cleared:
                try:
                    lines = open(a.room_file()).read().split("\n")
                    cleared = len(lines) > 6 and lines[5] == "0"
                except OSError:
                    pass
                time.sleep(0.02)
            c(cleared, "back in the room, A's room file says started 0")
            # The launcher shown again picks its netplay screen up: the room's
            # lobby, describing the LAN room (A made it on 0.0.0.0:7777, B
            # joined it at A's address).
            screens = ("[dbg] np-screen: view=lobby room=0.0.0.0:7777 lan=1",
                       "[dbg] np-screen: view=lobby room=10.66.0.1:7777 lan=1")
            c(a.wait_for("[dbg] np-screen: ", 120) and b.wait_for("[dbg] np-screen: ", 120) and
              screens[0] in a.output() and screens[1] in b.output(),
              "both launchers show the room's lobby again (%s; %s)" % screens,
              "\n".join(l for l in (a.output() + b.output()).splitlines() if "np-screen" in l))
            ok = a.wait_for("kestralon: rematch from lobby (netplay=1)", 120) and b.wait_for(
                "kestralon: rematch from lobby (netplay=1)", 120)
            c(ok, "START again: both print \"rematch from lobby (netplay=1)\"", a.output()[-2000:] + b.output()[-2000:])
            la, lb = netplay_lines(a.output()), netplay_lines(b.output())
            c(len(la) >= 2 and len(lb) >= 2 and int(la[1][5]) == session + 1 and int(lb[1][5]) == session + 1,
              "the rematch is session %d on both (%s, %s)" % (session + 1, la[1:], lb[1:]))
            # The rematch's ticks are counted from its own start: the first
            # match can run on a little past the Escape, and its later digest
            # lines must not stand in for the rematch's.
            started = {p: max(marks[p], p.output().rfind("kestralon: rematch from lobby (netplay=1)")) for p in (a, b)}
            c(wait_ticks([a, b], 640, started), "both play 600 frames of the rematch",
              a.output()[-1500:] + b.output()[-1500:])
            same_digests(c, a, b, started, 600, "the rematch")
            c(not any("FIRST CORE DIVERGE" in p.output()[marks[p]:] for p in (a, b)),
              "the rematch: no core divergence")
        finally:
            a.stop()
            if b:
                b.stop()
            capture.terminate()
            capture.wait()
        room = open(a.room_file(), errors="replace").read() if os.path.exists(a.room_file()) else ""
        digest = hashlib.sha256(PASSWORD.encode()).hexdigest()
        c(room and PASSWORD not in room and room.split("\n")[7:8] == [digest],
          "the room file holds the password's digest, not its text")
        c(not os.path.exists(os.path.join(a.data, "netplay_lan_lobby.txt")),
          "the room file is beside the program, not in the data folder")


class Routed:
    """A router namespace (the lobby stand-in) and two player namespaces
    behind it: 10.70.1.2 and 10.70.2.2, routed through 10.70.1.1/10.70.2.1."""

    def __enter__(self):
        self.holders = [subprocess.Popen(["unshare", "-n", "sleep", "600"]) for _ in range(3)]
        time.sleep(0.2)
        self.r, self.a, self.b = ("/proc/%d/ns/net" % h.pid for h in self.holders)
        r, a, b = (h.pid for h in self.holders)
        self.ok = all(sh(cmd) == 0 for cmd in (
            # Made inside the router's namespace: no name in this one, where
            # another check running at once could hold it.
            "nsenter --net=%s ip link add npr1 type veth peer name npa1 netns %d" % (self.r, a),
            "nsenter --net=%s ip link add npr2 type veth peer name npb1 netns %d" % (self.r, b),
            "nsenter --net=%s sh -c 'ip addr add 10.70.1.1/24 dev npr1 && ip addr add 10.70.2.1/24 dev npr2 && "
            "ip link set npr1 up && ip link set npr2 up && ip link set lo up && echo 1 > /proc/sys/net/ipv4/ip_forward'"
            % self.r,
            "nsenter --net=%s sh -c 'ip addr add 10.70.1.2/24 dev npa1 && ip link set npa1 up && ip link set lo up && "
            "ip route add default via 10.70.1.1'" % self.a,
            "nsenter --net=%s sh -c 'ip addr add 10.70.2.2/24 dev npb1 && ip link set npb1 up && ip link set lo up && "
            "ip route add default via 10.70.2.1'" % self.b))
        return self

    def __exit__(self, *exc):
        for h in self.holders:
            h.kill()
            h.wait()


ONLINE_HOST = ("np-url:ws://10.70.1.1:8765;np-name:Ann;np-connect;np-wait-connected;np-host-online:Ann online;"
               "np-wait-members:2;np-wait-relay-status:Seat 2: connected;np-pump:400;np-start;np-launch")
ONLINE_GUEST = ("np-url:ws://10.70.2.1:8765;np-name:Bo;np-connect;np-wait-connected;np-scope:2;np-browse;"
                "np-wait-rows:1;np-join:0;np-pump:200;np-ready;"
                "np-wait-relay-status:Connection to the host: connected;np-launch")


TURN_SECRET = "kestralon-turn-test-secret"


def online(c, exe, rom, disc, work, display):
    with Routed() as ns:
        c(ns.ok, "a router namespace and two player namespaces behind it")
        if not ns.ok:
            return
        # coturn in the router namespace (the stand-in hands out its REST
        # credentials), and no forwarding between the two player networks:
        # the match can only run through the TURN relay.
        turn_log = os.path.join(work, "turnserver.log")
        turn = subprocess.Popen(["nsenter", "--net=" + ns.r, "--", "turnserver", "-n", "--no-tls", "--no-dtls",
                                 "--no-cli", "--listening-port=3478", "--listening-ip=10.70.1.1",
                                 "--listening-ip=10.70.2.1", "--relay-ip=10.70.1.1", "--use-auth-secret",
                                 "--static-auth-secret=" + TURN_SECRET, "--realm=kestralon.test",
                                 "--min-port=49160", "--max-port=49300", "--no-multicast-peers",
                                 "--allowed-peer-ip=10.70.1.1", "--log-file=stdout", "--simple-log", "-v"],
                                stdout=open(turn_log, "wb"), stderr=subprocess.STDOUT)
        c(sh("nsenter --net=%s nft -f - <<'EOF'\ntable inet kfw {\n chain forward {\n  type filter hook forward "
             "priority 0; policy drop;\n }\n}\nEOF" % ns.r) == 0,
          "the router forwards nothing between the player networks")
        standin = os.path.join(HERE, "..", "..", "net", "lobby", "standins", "lobby_standin.py")
        log = open(os.path.join(work, "standin.log"), "wb")
        lobby = subprocess.Popen(["nsenter", "--net=" + ns.r, "--", "/usr/bin/python3", standin, "--host", "0.0.0.0",
                                  "--port", "8765", "--game", "Marrowhelm", "--turn-secret", TURN_SECRET,
                                  "--turn-host", "10.70.1.1", "--turn-port", "3478"],
                                 stdout=log, stderr=subprocess.STDOUT)
        a = b = None
        try:
            standin_listening(os.path.join(work, "standin.log"), lobby)
            a = Launcher(exe, rom, disc, work, "a", ns.a, ONLINE_HOST, display).start()
            c(a.wait_for("[dbg] np-host: 0 ", 60), "A creates an online room on the stand-in lobby", a.output()[-2000:])
            b = Launcher(exe, rom, disc, work, "b", ns.b, ONLINE_GUEST, display).start()
            c(b.wait_for("[dbg] np-join: ", 60) and "-> 0" in b.output(), "B lists and joins A's room",
              b.output()[-2000:])
            # The room's status line (what the netplay screen shows): the
            # guest's seat reached through the host's ICE hub. The pair's
            # kind in brackets is as the agent learnt it (a relayed address
            # first met in a check reads "prflx").
            c(a.wait_for("[dbg] np-relay-status: ", 120) and
              "[dbg] np-relay-status: 1 Seat 2: connected (" in a.output(),
              "A's status line shows B's seat connected through its ICE hub", a.output()[-1500:])
            c(b.wait_for("[dbg] np-relay-status: ", 120) and
              "[dbg] np-relay-status: 1 Connection to the host: connected (" in b.output(),
              "B's status line shows its connection to the host", b.output()[-1500:])
            ok = a.wait_for("psx_netplay: started transport=", 120) and b.wait_for("psx_netplay: started transport=",
                                                                                   120)
            c(ok, "START launches both", a.output()[-2500:] + b.output()[-2500:])
            if not ok:
                return
            for p, who in ((a, "A"), (b, "B")):
                line = next(l for l in p.output().splitlines() if "psx_netplay: started transport=" in l)
                c("transport=ice_hub" in line, "%s: %s" % (who, line))
                c("psx_lobby: turn_credentials ok stun=10.70.1.1:3478 turn=10.70.1.1:3478" in p.output(),
                  "%s has the lobby's TURN credentials (coturn at 10.70.1.1:3478)" % who)
            c(wait_ticks([a, b], 640, {}), "both play 600 frames", a.output()[-1500:] + b.output()[-1500:])
            same_digests(c, a, b, {}, 600, "the online match")
            with open(turn_log, errors="replace") as f:
                relayed = f.read()
            c("ALLOCATE processed, success" in relayed and ("CHANNEL_BIND processed, success" in relayed or
                                                           "CREATE_PERMISSION processed, success" in relayed),
              "coturn allocated relays and let the players' traffic through (its log)", relayed[-1500:])
        finally:
            for p in (a, b):
                if p:
                    p.stop()
            lobby.kill()
            lobby.wait()
            log.close()
            turn.kill()
            turn.wait()


def records(c, exe, rom, disc, work, display):
    """Launch records made from a room of the stand-in (a host-relay launch),
    each handed to a game process through ZELVAR_NETPLAY_LAUNCH."""
    with Routed() as ns:
        c(ns.ok, "a router namespace and two player namespaces behind it")
        if not ns.ok:
            return
        standin = os.path.join(HERE, "..", "..", "net", "lobby", "standins", "lobby_standin.py")
        log = open(os.path.join(work, "standin.log"), "wb")
        lobby = subprocess.Popen(["nsenter", "--net=" + ns.r, "--", "/usr/bin/python3", standin, "--host", "0.0.0.0",
                                  "--port", "8765", "--game", "Marrowhelm", "--launch-transport", "host",
                                  "--launch-endpoints"], stdout=log, stderr=subprocess.STDOUT)
        a = b = None
        try:
            standin_listening(os.path.join(work, "standin.log"), lobby)
            paths = [os.path.join(work, "launch_%s.json" % who) for who in ("a", "b")]
            made = subprocess.run(["nsenter", "--net=" + ns.r, "--", "/usr/bin/python3",
                                   os.path.join(HERE, "standin_launch_records.py"), "ws://127.0.0.1:8765",
                                   "ws://10.70.1.1:8765", "10.70.1.1", *paths],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
            c(made.returncode == 0, "the stand-in's room gives both players a launch record (host relay)",
              made.stdout[-1500:])
            if made.returncode != 0:
                return
            launch = json.load(open(paths[0]))["handoff_launch"]
            c(launch.get("transport") == "host" and launch.get("host_endpoint") == "10.70.1.2:7777",
              "the launch is a host-relay one to 10.70.1.2:7777 (%s)" % json.dumps(launch)[:200])
            a = Launcher(exe, rom, disc, work, "a", ns.a, "", display)
            b = Launcher(exe, rom, disc, work, "b", ns.b, "", display)
            for p, path in ((a, paths[0]), (b, paths[1])):
                p.env["ZELVAR_NETPLAY_LAUNCH"] = path
                p.start()
            for p, path, slot in ((a, paths[0], 0), (b, paths[1], 1)):
                want = "netplay handoff: %s -> session 1, slot %d" % (path, slot)
                c(p.wait_for(want, 60), "the process prints \"%s\"" % want, p.output()[-2000:])
            ok = a.wait_for("psx_netplay: started transport=", 120) and b.wait_for("psx_netplay: started transport=",
                                                                                   120)
            c(ok, "both matches start", a.output()[-2500:] + b.output()[-2500:])
            if not ok:
                return
            c(wait_ticks([a, b], 640, {}), "both play 600 frames", a.output()[-1500:] + b.output()[-1500:])
            same_digests(c, a, b, {}, 600, "the handed-off match")
        finally:
            for p in (a, b):
                if p and p.proc:
                    p.stop()
            lobby.kill()
            lobby.wait()
            log.close()


ONE_HOST = "np-name:Ann;np-host:Ann's room;np-wait-members:2;np-pump:120;np-start;np-launch"
ONE_GUEST = "np-name:Bo;np-scope:1;np-browse;np-wait-rows:1;np-join:0;np-launch"


class SameInstall(Launcher):
    """A player started from an install folder another player runs from too
    (as two copies of one installation started by hand), in this check's own
    network namespace. One data folder serves one running program, so the
    second copy is given a data folder of its own, as its refusal to share
    one tells the player; the room file beside the program stays shared."""

    def __init__(self, exe, rom, disc, folder, work, name, script, display, saves_name="saves"):
        self.folder = folder
        self.out_path = os.path.join(work, name + ".out")
        saves = os.path.join(folder, saves_name)
        os.makedirs(saves, exist_ok=True)
        self.netns = "/proc/self/ns/net"
        self.port = 47600 if name == "a" else 47601
        self.data = saves
        self.args = [os.path.join(folder, os.path.basename(exe)), "--launcher", "--bios", rom, "--disc", disc,
                     "--data-dir", saves, "--windowed", "--renderer", "software", "--debug-port", str(self.port)]
        self.env = dict(os.environ, DISPLAY=display, LNG_SCRIPT=script, SDL_AUDIODRIVER="dummy", PSX_DEBUG_SERVER="1",
                        PSX_NET_TEST_INPUT_SEED="7" if name == "a" else "9", PSX_NET_TEST_INPUT_FROM="100",
                        PSX_NET_LIVENESS_MS="60000")
        self.proc = None


def same_install(c, exe, rom, disc, work, display):
    """Two copies of one installation on one machine meet in a LAN room: A
    hosts, B joins through the room file they share (loopback only: no
    broadcast finds the room). A's START reaches B like any seat's (B's JOIN
    told A where it listens): both sessions run within 5 s of it and play
    600 ticks with equal digests."""
    sh("ip link set lo up")
    folder = os.path.join(work, "install")
    copy_install(exe, folder)
    a = SameInstall(exe, rom, disc, folder, work, "a", ONE_HOST, display).start()
    b = None
    try:
        c(a.wait_for("[dbg] np-host: 0 "), "A hosts a LAN room", a.output()[-2000:])
        b = SameInstall(exe, rom, disc, folder, work, "b", ONE_GUEST, display, "saves-b").start()
        c(b.wait_for("[dbg] np-join: lan:", 120) and re.search(r"\[dbg\] np-join: lan:\S+ \"LAN - Ann's room\" -> 0",
                                                                b.output()) is not None,
          "B joins the room it finds in the shared room file", b.output()[-2000:])
        t0 = None
        deadline = time.time() + 180
        while time.time() < deadline and t0 is None:
            if "[dbg] np-start: 0" in a.output():
                t0 = time.monotonic()
            elif a.proc.poll() is not None:
                break
            time.sleep(0.002)
        ends = [started_at(p, t0) for p in (a, b)] if t0 else [None]
        c(t0 is not None and None not in ends, "A's START and both sessions running",
          a.output()[-2000:] + b.output()[-2000:])
        if t0 is None or None in ends:
            return
        took = max(ends) - t0
        c(took <= 5.0, "both sessions run within 5 s of A's START (%.2f s)" % took)
        la, lb = netplay_lines(a.output()), netplay_lines(b.output())
        c(la and lb and la[0][0] == "0" and lb[0][0] == "1" and lb[0][4] == "127.0.0.1:7777" and la[0][5] == lb[0][5],
          "A is slot 0, B slot 1 dialling the host on loopback, one session (%s, %s)" % (la[:1], lb[:1]))
        c(wait_ticks([a, b], 640, {}), "both play 600 ticks", a.output()[-1500:] + b.output()[-1500:])
        same_digests(c, a, b, {}, 600, "the match of one installation")
        c("FIRST CORE DIVERGE" not in a.output() + b.output(), "no core divergence")
    finally:
        a.stop()
        if b:
            b.stop()


LOOP_HOST = ("np-url:ws://127.0.0.1:8765;np-name:Ann;np-connect;np-wait-connected;np-host-online:Ann online;"
             "np-wait-members:2;np-wait-relay-status:Seat 2: connected;np-pump:120;np-start;np-launch")
LOOP_GUEST = ("np-url:ws://127.0.0.1:8765;np-name:Bo;np-connect;np-wait-connected;np-scope:2;np-browse;"
              "np-wait-rows:1;np-join:0;np-pump:60;np-ready;np-wait-relay-status:Connection to the host: connected;"
              "np-launch")


def online_loopback(c, exe, rom, disc, work, display):
    """Two players on one machine with nothing but loopback, in an online
    room of the stand-in lobby on 127.0.0.1 (no STUN, no TURN): the room's
    ICE hub connects them with host candidates on 127.0.0.1 (libnice), the
    launch hands the agents over, and the match plays 600 ticks."""
    sh("ip link set lo up")
    standin = os.path.join(HERE, "..", "..", "net", "lobby", "standins", "lobby_standin.py")
    log = open(os.path.join(work, "standin.log"), "wb")
    lobby = subprocess.Popen(["/usr/bin/python3", standin, "--host", "127.0.0.1", "--port", "8765", "--game",
                              "Marrowhelm", "--host-endpoint", "127.0.0.1:7777"], stdout=log, stderr=subprocess.STDOUT)
    folders = []
    a = b = None
    try:
        standin_listening(os.path.join(work, "standin.log"), lobby)
        for name, script in (("a", LOOP_HOST), ("b", LOOP_GUEST)):
            folder = os.path.join(work, name)
            copy_install(exe, folder)
            folders.append(folder)
        a = SameInstall(exe, rom, disc, folders[0], work, "a", LOOP_HOST, display).start()
        c(a.wait_for("[dbg] np-host: 0 ", 60), "A creates an online room on the stand-in lobby", a.output()[-2000:])
        b = SameInstall(exe, rom, disc, folders[1], work, "b", LOOP_GUEST, display).start()
        c(b.wait_for("[dbg] np-join: ", 60) and "-> 0" in b.output(), "B lists and joins A's room", b.output()[-2000:])
        c(a.wait_for("[dbg] np-relay-status: ", 120) and "[dbg] np-relay-status: 1 Seat 2: connected" in a.output(),
          "A's status line shows B's seat connected through its ICE hub", a.output()[-1500:])
        c(b.wait_for("[dbg] np-relay-status: ", 120) and
          "[dbg] np-relay-status: 1 Connection to the host: connected" in b.output(),
          "B's status line shows its connection to the host", b.output()[-1500:])
        ok = a.wait_for("psx_netplay: started transport=", 120) and b.wait_for("psx_netplay: started transport=", 120)
        c(ok, "START launches both", a.output()[-2500:] + b.output()[-2500:])
        if not ok:
            return
        for p, who in ((a, "A"), (b, "B")):
            line = next(l for l in p.output().splitlines() if "psx_netplay: started transport=" in l)
            c("transport=ice_hub" in line, "%s: %s" % (who, line))
            c("not connected over ICE" not in p.output(), "%s: no launch refused as not connected over ICE" % who)
        c(wait_ticks([a, b], 640, {}), "both play 600 ticks", a.output()[-1500:] + b.output()[-1500:])
        same_digests(c, a, b, {}, 600, "the loopback online match")
        c("FIRST CORE DIVERGE" not in a.output() + b.output(), "no core divergence")
    finally:
        for p in (a, b):
            if p:
                p.stop()
        lobby.kill()
        lobby.wait()
        log.close()


def main(argv):
    modes = {"--bench": bench, "--online": online, "--records": records, "--same-install": same_install,
             "--online-loopback": online_loopback}
    mode, paths = body, argv[1:]
    if len(argv) == 5 and argv[1] in modes:
        mode, paths = modes[argv[1]], argv[2:]
    if len(paths) != 3:
        print(__doc__)
        return 2
    if not shutil.which("xdotool"):
        print("SKIP: no xdotool")
        return SKIP
    # The players reach the X server out there through its socket file.
    status = in_private_net(argv, screen="1920x1080x24")
    if status is not None:
        return status
    display = os.environ["DISPLAY"]
    return run_check("kestralon_lan_", lambda c, work: mode(c, *(os.path.abspath(p) for p in paths), work, display),
                     errors=(RunFailed,))

if __name__ == "__main__":
    sys.exit(main(sys.argv))
