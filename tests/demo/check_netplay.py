#!/usr/bin/env python3
"""Two players play the demo disc together: end-to-end checks of netplay in
the product flavour of the program, two processes per check.

    check_netplay.py lockstep EXE ROM DISC    3,600 frames of scripted pads: equal digests and reports
    check_netplay.py impaired EXE ROM DISC    1,200 frames over a lossy, late, jittery link
    check_netplay.py netns EXE ROM DISC       the same between two network namespaces
    check_netplay.py window EXE ROM DISC      two windows on a private X server: equal pictures
    check_netplay.py split EXE ROM DISC       the demo's split screen (Square on both pads) at 16:9
                                              native-wide with the local viewport: each window shows
                                              its own player's half widened, equal to its golden
                                              picture (KESTRALON_SPLIT_UPDATE=1 remakes them)
    check_netplay.py split_opengl EXE ROM DISC   the same with the OpenGL renderer (llvmpipe)
    check_netplay.py leave EXE ROM DISC       the guest is killed: the host ends the match
    check_netplay.py alone EXE ROM DISC       a player whose peer never comes: PSX_EXIT_AFTER_MS,
                                              SIGTERM and SIGINT end its wait at once
    check_netplay.py refusals EXE ROM DISC    a held port, the rollback delay floor, another
                                              guest cycle scale
    check_netplay.py cards EXE ROM DISC       the host's cards for the match, the guest's own kept
    check_netplay.py states EXE ROM DISC      a save and a load on both, with and without a transfer
    check_netplay.py diag EXE ROM DISC        the link log and a title profile's session id
    check_netplay.py selfcheck EXE ROM DISC   the rollback self-check on one player: a passing window,
                                              an injected fault, a save state while recording, and
                                              switched off by a match
    check_netplay.py rollback EXE ROM DISC    a rollback match over an impaired link with forced
                                              rewinds on the host: episodes taken, replayed,
                                              verified and committed on both, equal digests
    check_netplay.py rollback_netns EXE ROM DISC   the same between two namespaces
    check_netplay.py rollback_late EXE ROM DISC    the same over a link slower than the input delay:
                                                   verified tips held for late inputs
    check_netplay.py rollback_window EXE ROM DISC  two windows in a rollback match over that link,
                                              paused at tick 600: equal pictures
    check_netplay.py rollback_long EXE ROM DISC    3,600 frames of a rollback match over the lossy link
                                                   with nothing forced: the late inputs' episodes all
                                                   committed on both, no abort at all, equal digests
    check_netplay.py rollback_long_netns EXE ROM DISC   the same between two namespaces
    check_netplay.py rollback_both EXE ROM DISC    the long match with both pads scripted (the host's
                                                   never pressing Triangle): episodes led by either
                                                   player, the same strictness
    check_netplay.py rollback_both_netns EXE ROM DISC   the same between two namespaces
    check_netplay.py promote_gate EXE ROM DISC   late stick inputs: a drift within tolerance promoted at
                                                 hash confirmation (the debug port's netplay status counts
                                                 it), one outside it replayed; equal digests
    check_netplay.py tip_hold EXE ROM DISC       1,600 ticks of a rollback match over a late link at 10% loss,
                                                 verified tips held with dense snapshots: equal digests
    check_netplay.py tip_hold_soak EXE ROM DISC  the same over 3,600 ticks (make soak)
    check_netplay.py content_mismatch EXE ROM DISC   another guest cycle scale on the guest: both end the
                                                     match within 2 s, saying the games differ
    check_netplay.py resync_seat1 EXE ROM DISC   a correction no replay reaches on the guest (test tooling):
                                                 the guest leads a resync to the host's state, a keyframe
                                                 episode both commit; equal digests after it

Every check runs in a private user and network namespace of its own (it
re-runs itself under `unshare -rn`), so the players bind 127.0.0.1:7777 and
7778 as a player would without meeting any other test; the exit status is 77
when no namespace can be made. Each prints one line per fact and ends with 1
when any failed.
"""
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from demo_run import PAD_SQUARE, PAD_START, PAD_TRIANGLE, DemoRun, RunFailed, decode_png, pressed  # noqa: E402
from ktest_util import SKIP, golden_or_keep, in_private_net, run_check, start_x  # noqa: E402

HOST_EP, GUEST_EP = "127.0.0.1:7777", "127.0.0.1:7778"
IMPAIRED = {"ZNET_SIM_LOSS_PCT": "30", "ZNET_SIM_LATENCY_MS": "40", "ZNET_SIM_JITTER_MS": "30"}


def fnv1a(text):
    h = 0x811C9DC5
    for b in text.encode():
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def live_digests(text):
    return [line for line in text.splitlines() if line.startswith("kestralon: rb live dig local sim=")]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Player(DemoRun):
    """One player's process: its seat, its endpoints and its own data folder.
    Started without waiting, so that both players can reach the start
    barrier; wait() waits for its debug server."""

    def __init__(self, exe, rom, disc, work, slot, env=None, args=(), window=None, debug=True, renderer="software"):
        own, peer = (HOST_EP, GUEST_EP) if slot == 0 else (GUEST_EP, HOST_EP)
        net = ["--netplay", "--net-slot", str(slot), "--net-bind", own, "--net-peer", peer, *args]
        os.makedirs(work, exist_ok=True)
        super().__init__(exe, rom, disc, work, window=window, env=env, extra_args=net, renderer=renderer)
        # The players' code stays interpreted (DemoRun's default): whether
        # compiled code arrived during a match would otherwise depend on the
        # machine's speed.
        if not debug:
            self.args = [a for a in self.args if a not in ("--debug-port", str(self.port))]
            self.env.pop("PSX_DEBUG_SERVER", None)

    def __enter__(self):
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(self.args, stdout=self.out, stderr=subprocess.STDOUT, env=self.env, cwd=self.work)
        return self

    def wait(self, what=b"debug server LISTENING", timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if what in self.output().encode():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RunFailed("no %r:\n%s" % (what, self.output()[-3000:]))

    def finished(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None


def pair(exe, rom, disc, work, host_env=None, guest_env=None, host_args=(), guest_args=(), **kw):
    return (Player(exe, rom, disc, os.path.join(work, "host"), 0, env=host_env, args=host_args, **kw),
            Player(exe, rom, disc, os.path.join(work, "guest"), 1, env=guest_env, args=guest_args, **kw))


def scripted(seed, **more):
    return dict(PSX_NET_TEST_INPUT_SEED=str(seed), PSX_NET_TEST_INPUT_FROM="100", **more)


def net_tick(p):
    """The player's netplay tick (the session's: the one it runs or waits to run)."""
    return p.ok("netplay_status")["tick"]


def still(p, timeout=60):
    """(frame, tick, paused) of a player that stands still: paused, or
    waiting in the match for its peer's next pad (read until two readings
    agree)."""
    last = None
    deadline = time.time() + timeout
    while time.time() < deadline:
        now = (p.frame(), net_tick(p), p.paused())
        if now == last:
            return now
        last = now
        time.sleep(0.3)
    raise RunFailed("the player never stood still:\n%s" % p.output()[-2000:])


def pause_both(host, guest, frame, ahead=60, tries=6, timeout=240):
    """Pauses both players at the same tick, about `frame`'s, and returns it.

    A frame number is each process's own count (frames run before the match
    and frames re-run count too), so the same frame on both need not be the
    same tick, and the player paused at the later tick would wait for the
    other's pad until its admit stall ends the match. So the host pauses at
    `frame`; the guest runs on until it needs the host's next pad and waits
    there. From where each stands, each is sent to a common tick a little
    ahead by its own frame count (a paused player's frame is the tick it ran;
    a waiting one has finished its frame and waits for the next tick), and
    the ticks are checked once both are paused; a re-run frame in between
    makes one more try. So does a player that stands waiting for the pad of
    one already paused short of the common tick (it cannot reach its own
    pause), before its admit stall ends the match."""
    pause_one(host, frame, timeout)
    for _ in range(tries):
        spots = [(p,) + still(p) for p in (host, guest)]
        ticks = {t for _, _, t, _ in spots}
        if len(ticks) == 1 and all(paused for _, _, _, paused in spots):
            return ticks.pop()
        target = max(ticks) + ahead
        for p, f, t, paused in spots:
            p.ok("host_pause", on=1, at_frame=f + target - t + (0 if paused else 1))
        for p, _, _, paused in spots:
            if paused:
                p.resume()
        deadline = time.time() + timeout
        waiting = {}
        while time.time() < deadline:
            states = [p.paused() for p in (host, guest)]
            if all(states):
                break
            if host.proc.poll() is not None or guest.proc.poll() is not None:
                raise RunFailed("a player ended:\n%s\n%s" % (host.output()[-2000:], guest.output()[-2000:]))
            if waits_on_paused_peer(host, guest, states, waiting):
                break
            time.sleep(0.05)
    raise RunFailed("the players never paused at one tick (host %s, guest %s):\n%s\n%s" % (
        net_tick(host), net_tick(guest), host.output()[-2000:], guest.output()[-2000:]))


def waits_on_paused_peer(host, guest, states, waiting, still_for=2.0):
    """Whether one player is paused and the other, still running, has not
    moved on for `still_for` seconds: it waits for a pad the paused one has
    not sent, and will until its admit stall ends the match. That happens
    when the paused one stopped short of the common tick: a frame run again
    by a rollback between the readings and the pause (the guest replaying
    what it predicted while the host was paused) counts as a frame but not
    as a tick. `waiting` keeps (frame, since) of the running one between
    calls."""
    if states[0] == states[1]:
        waiting.clear()
        return False
    runner = host if not states[0] else guest
    frame = runner.frame()
    seen = waiting.get(runner)
    if seen is None or seen[0] != frame:
        waiting.clear()
        waiting[runner] = (frame, time.time())
        return False
    return time.time() - seen[1] >= still_for


def pause_one(p, frame, timeout=240):
    """Pauses one player at its own `frame` (its peer keeps running until it
    needs this player's pad)."""
    p.ok("host_pause", on=1, at_frame=frame)
    deadline = time.time() + timeout
    while time.time() < deadline:
        if p.paused():
            return
        if p.proc.poll() is not None:
            break
        time.sleep(0.05)
    raise RunFailed("frame %d never came:\n%s" % (frame, p.output()[-2000:]))


def run_frames(players, frames, timeout=240):
    """Waits, with every player running, until each has run `frames` more
    frames of its own."""
    targets = [(p, p.frame() + frames) for p in players]
    deadline = time.time() + timeout
    while time.time() < deadline:
        if all(p.frame() >= t for p, t in targets):
            return
        if any(p.proc.poll() is not None for p in players):
            break
        time.sleep(0.1)
    raise RunFailed("%d frames never ran on every player:\n%s" % (
        frames, "\n".join(p.output()[-1500:] for p in players)))


def last_tick(lines):
    """The tick of the last live digest line (-1 without one)."""
    return int(lines[-1].split("sim=")[1].split()[0]) if lines else -1


def run_to_end(c, host, guest, what, timeout=600):
    """Both players run to their PSX_EXIT_AFTER_FRAMES: ended with 0, equal
    live digests through the last ticks and no divergence. (No digest is
    taken while the demo's movie plays, 24-bit pictures from the MDEC.)"""
    h, g = host.finished(timeout), guest.finished(timeout)
    c(h == 0 and g == 0, "%s: both players ran to the end (status %s, %s)" % (what, h, g),
      host.output()[-1500:] + guest.output()[-1500:])
    hd, gd = live_digests(host.output()), live_digests(guest.output())
    frames = int(host.env["PSX_EXIT_AFTER_FRAMES"])
    c(len(hd) >= 5 and hd == gd and last_tick(hd) >= frames - 64,
      "%s: every live digest line (%d and %d, through tick %d of %d frames) is equal on both" % (
          what, len(hd), len(gd), last_tick(hd), frames),
      next(("host %s\nguest %s" % pair_ for pair_ in zip(hd, gd) if pair_[0] != pair_[1]), ""))
    c("FIRST CORE DIVERGE" not in host.output() + guest.output(), "%s: no core divergence" % what)
    return hd


# --- lockstep ------------------------------------------------------------------------------

def lockstep(c, exe, rom, disc, work):
    # A paused player stops answering; the other must wait for it, however
    # long pausing both at one tick takes on a loaded machine.
    env = {"PSX_NET_LIVENESS_MS": "60000", "PSX_NET_ADMIT_STALL_MS": "120000"}
    host, guest = pair(exe, rom, disc, work, host_env=scripted(7, **env), guest_env=scripted(9, **env))
    with host, guest:
        host.wait()
        guest.wait()
        tick = pause_both(host, guest, 3600)
        hr, gr = host.report(), guest.report()
        c(hr == gr, "the demo's report is the same on both at tick %d" % tick, "host %s\nguest %s" % (hr, gr))
        c(hr["stage"] == 2 and hr["pad_id"] != 0 and hr["pad2_id"] != 0, "both pads answer the demo on both machines")
        c(hr["angle_z"] != 0, "port 2's pad (the guest) rolled the cube (angle_z %d)" % hr["angle_z"])
        c(hr["samples2"] > 0 and hr["samples"] > 0, "both Crosses played their sample (%d and %d times)" % (
            hr["samples"], hr["samples2"]))
        for p, slot in ((host, 0), (guest, 1)):
            c("psx_netplay: started transport=lan slot=%d " % slot in p.output(), "the slot %d line" % slot)
            out = p.output()
            wait = out.find("kestralon: netplay waiting for peer START + tick-0 admit\u2026\n")
            armed = out.find("kestralon: netplay lockstep armed (sim_tick=0, vsync off)")
            c(0 <= wait < armed, "slot %d waited for its peer and tick 0 before entering the guest" % slot)
        host.quit()
        guest.quit()
    hd, gd = live_digests(host.output()), live_digests(guest.output())
    n = min(len(hd), len(gd))
    c(n >= 100 and hd[:n] == gd[:n] and last_tick(hd[:n]) >= 3520,
      "every live digest line up to frame 3600 (%d, through tick %d) is equal on both" % (n, last_tick(hd[:n])))
    c("FIRST CORE DIVERGE" not in host.output() + guest.output(), "no core divergence")
    c("present path failed" not in host.output() + guest.output(),
      "headless players say nothing of a window's present path")


def impaired(c, exe, rom, disc, work):
    # An input delay that covers the link's latency keeps the match moving.
    env = dict(IMPAIRED, PSX_EXIT_AFTER_FRAMES="1200")
    delay = ("--net-delay", "8")
    host, guest = pair(exe, rom, disc, work, host_env=scripted(7, **env), guest_env=scripted(9, **env), debug=False,
                       host_args=delay, guest_args=delay)
    with host, guest:
        run_to_end(c, host, guest, "30% loss, 40 ms, 30 ms jitter")


def sh(cmd):
    return subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).returncode


class TwoNamespaces:
    """Two network namespaces joined by a veth pair (10.66.0.1 and
    10.66.0.2), each held by a sleeper; `ok` says whether they were made.
    With host_here the host's side is this check's own namespace, so that
    its debug port stays within reach."""

    def __init__(self, host_here=False):
        self.host_here = host_here

    def __enter__(self):
        self.holders = [subprocess.Popen(["unshare", "-n", "sleep", "600"]) for _ in range(2)]
        time.sleep(0.2)
        self.a, self.b = ("/proc/%d/ns/net" % h.pid for h in self.holders)
        if self.host_here:
            self.a = "/proc/self/ns/net"
            self.ok = (sh("ip link add npa type veth peer name npb") == 0 and
                       sh("ip link set npb netns %d" % self.holders[1].pid) == 0 and
                       sh("ip addr add 10.66.0.1/24 dev npa && ip link set npa up") == 0 and
                       sh("nsenter --net=%s sh -c 'ip addr add 10.66.0.2/24 dev npb && ip link set npb up && "
                          "ip link set lo up'" % self.b) == 0)
            return self
        # The pair is made inside A's namespace: a name made in this one
        # would meet the same name of another check running at once.
        self.ok = (sh("nsenter --net=%s ip link add npa type veth peer name npb netns %d" % (
                       self.a, self.holders[1].pid)) == 0 and
                   sh("nsenter --net=%s sh -c 'ip addr add 10.66.0.1/24 dev npa && ip link set npa up && "
                      "ip link set lo up'" % self.a) == 0 and
                   sh("nsenter --net=%s sh -c 'ip addr add 10.66.0.2/24 dev npb && ip link set npb up && "
                      "ip link set lo up'" % self.b) == 0)
        return self

    def players(self, exe, rom, disc, work, host_env, guest_env, args=(), debug=False):
        host = Player(exe, rom, disc, os.path.join(work, "host"), 0, env=host_env, debug=debug,
                      args=("--net-bind", "10.66.0.1:7777", "--net-peer", "10.66.0.2:7778", *args))
        guest = Player(exe, rom, disc, os.path.join(work, "guest"), 1, env=guest_env, debug=debug,
                       args=("--net-bind", "10.66.0.2:7778", "--net-peer", "10.66.0.1:7777", *args))
        if not self.host_here:
            host.args = ["nsenter", "--net=" + self.a, "--"] + host.args
        guest.args = ["nsenter", "--net=" + self.b, "--"] + guest.args
        return host, guest

    def __exit__(self, *exc):
        for h in self.holders:
            h.kill()
            h.wait()


def netns(c, exe, rom, disc, work):
    with TwoNamespaces() as ns:
        c(ns.ok, "two network namespaces joined by a veth pair")
        if not ns.ok:
            return
        env = dict(IMPAIRED, PSX_EXIT_AFTER_FRAMES="1200")
        host, guest = ns.players(exe, rom, disc, work, scripted(7, **env), scripted(9, **env),
                                 args=("--net-delay", "8"))
        with host, guest:
            run_to_end(c, host, guest, "between two namespaces")


# --- window --------------------------------------------------------------------------------

def same_pictures(c, host, guest, tick, work):
    """Both players' windows at a paused tick: the screenshots equal pixel for
    pixel (compare -metric AE 0) and the picture the demo's, not a blank one."""
    shots = [p.screenshot("tick%d.png" % tick) for p in (host, guest)]
    r = subprocess.run(["compare", "-metric", "AE", shots[0], shots[1], os.path.join(work, "diff.png")],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    c(r.stdout.decode().strip() == "0", "the two windows' pictures of tick %d are equal (compare -metric AE: %s)"
      % (tick, r.stdout.decode().strip()))
    w, h, rows = decode_png(shots[0])
    c(len({px for row in rows for px in row}) > 20, "the picture is the demo's (%dx%d)" % (w, h))


def window(c, exe, rom, disc, work):
    x, display = start_x("1280x1024x24")
    if not x:
        print("SKIP: no private X server (Xvfb)")
        return SKIP
    try:
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_NET_LIVENESS_MS": "60000",
               "PSX_NET_ADMIT_STALL_MS": "120000"}
        host, guest = pair(exe, rom, disc, work, host_env=scripted(7, **env), guest_env=scripted(9, **env),
                           window="--windowed")
        with host, guest:
            host.wait()
            guest.wait()
            tick = pause_both(host, guest, 600)
            same_pictures(c, host, guest, tick, work)
            host.quit()
            guest.quit()
    finally:
        x.terminate()
        x.wait()
    return None


# --- leave -----------------------------------------------------------------------------------

def leave(c, exe, rom, disc, work):
    host, guest = pair(exe, rom, disc, work, host_env=scripted(7), guest_env=scripted(9))
    with host, guest:
        host.wait()
        guest.wait()
        deadline = time.time() + 120
        while time.time() < deadline and host.frame() < 200:
            time.sleep(0.05)
        guest.proc.kill()
        killed = time.time()
        status = host.finished(30)
        took = time.time() - killed
        c(status == 0 and took <= 5, "the host ends the match with status 0 within 5 s (%s after %.1f s)" % (status, took))
        c("kestralon: The match ended: the other player left or stopped responding." in host.output(),
          "the host says the other player left", host.output()[-1500:])


# --- alone ----------------------------------------------------------------------------------

def alone(c, exe, rom, disc, work):
    """A player whose peer never comes: the timed exit and the soft-exit
    signals end its wait for the start as they end any run (status 0, the
    way out in the run report), not after the signal's fallback of 5 s nor
    after the link's 90 s."""
    def origin(p):
        with open(os.path.join(p.work, "psx_last_run_report.json")) as f:
            return json.load(f).get("exit_origin")

    timed = Player(exe, rom, disc, os.path.join(work, "timed"), 0, debug=False, env={"PSX_EXIT_AFTER_MS": "1500"})
    with timed:
        status = timed.finished(60)
    out = timed.output()
    c(status == 0 and "kestralon: netplay waiting for peer START" in out and
      "kestralon: PSX_EXIT_AFTER_MS reached, exiting" in out and "link stall timeout" not in out,
      "PSX_EXIT_AFTER_MS ends the wait for a peer (status %s)" % status, out[-1500:])
    c(origin(timed) == "exit_after_ms", "its run report names exit_after_ms (%s)" % origin(timed))
    for sig, name in ((signal.SIGTERM, "signal_sigterm"), (signal.SIGINT, "signal_sigint")):
        p = Player(exe, rom, disc, os.path.join(work, name), 0, debug=False)
        with p:
            p.wait(b"kestralon: netplay waiting for peer START")
            time.sleep(0.5)
            sent = time.time()
            p.proc.send_signal(sig)
            status = p.finished(30)
            took = time.time() - sent
        c(status == 0 and took < 3.0, "%s ends the wait for a peer at once (status %s after %.1f s)" %
          (sig.name, status, took), p.output()[-1500:])
        c(origin(p) == name, "its run report names %s (%s)" % (name, origin(p)))
    return None


# --- refusals --------------------------------------------------------------------------------

def refusals(c, exe, rom, disc, work):
    # The listening port held by someone else.
    held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    held.bind(("0.0.0.0", 7777))
    p = Player(exe, rom, disc, os.path.join(work, "held"), 0, debug=False, args=("--net-bind", "0.0.0.0:7777"))
    with p:
        status = p.finished(120)
    held.close()
    out = p.output()
    c(status == 1 and "kestralon: netplay start failed (-3) — Netplay could not open UDP port 7777 on 0.0.0.0 (system "
      "error 98). Another program or the operating system holds that port. Choose another port and start again." in out,
      "a held port: the start fails with its sentence (status %s)" % status, out[-1500:])
    c("kestralon: start refused (netplay_start)" in out, "the start is refused as netplay_start")
    with open(os.path.join(p.work, "psx_last_run_report.json")) as f:
        refused = json.load(f).get("start_refused") or {}
    c(refused.get("kind") == "netplay_start" and "(address)" in refused.get("message", "") and
      "0.0.0.0" not in refused.get("message", ""), "the refusal's record hides the address (%s)" % refused)

    # Rollback asked with delay 3: the rollback floor, then lockstep play.
    env = dict(PSX_NET_MODE="rb", PSX_EXIT_AFTER_FRAMES="300")
    host, guest = pair(exe, rom, disc, os.path.join(work, "rb"), host_env=scripted(7, **env),
                       guest_env=scripted(9, **env), host_args=("--net-delay", "3"), guest_args=("--net-delay", "3"),
                       debug=False)
    with host, guest:
        run_to_end(c, host, guest, "rollback asked")
    c("kestralon: rb session delay floor 3 → 5 (rollback min)" in host.output(), "the rollback delay floor line")

    # Another guest cycle scale on the guest: the content differs (the scale
    # is part of the identity), and the match ends at once on both with that
    # reason (content_mismatch below).
    content_mismatch(c, exe, rom, disc, os.path.join(work, "gcs"))


def ended_at(p, timeout=120):
    """The time the player's process ended (polled every 10 ms), or None."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if p.proc.poll() is not None:
            return time.time()
        time.sleep(0.01)
    return None


def seen_at(p, text, timeout=120):
    """The time `text` first showed in the player's output (polled every
    10 ms), or None."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if text in p.output():
            return time.time()
        if p.proc.poll() is not None:
            return time.time() if text in p.output() else None
        time.sleep(0.01)
    return None


CONTENT_DIFFERS = "kestralon: LAN content differs between peers; choose matching mods, options and media before restarting."
CONTENT_ENDED = "kestralon: The match ended: the players' games are not the same (different mods, options or media)."


def content_mismatch(c, exe, rom, disc, work):
    # The guest runs another guest cycle scale, so its content identity
    # differs: both players find it from the other's pieces before tick 0,
    # and both end the match within 2 s of that with the true reason, not
    # by the stall time-out, and not blaming the other player for leaving.
    host, guest = pair(exe, rom, disc, work, host_env={"PSX_NET_ADMIT_STALL_MS": "60000"},
                       guest_env={"PSX_GUEST_CYCLE_SCALE": "2", "PSX_NET_ADMIT_STALL_MS": "60000"}, debug=False)
    with host, guest:
        found = [seen_at(p, CONTENT_DIFFERS) for p in (host, guest)]
        ends = [ended_at(p) for p in (host, guest)]
        h, g = host.proc.returncode, guest.proc.returncode
    out = host.output() + guest.output()
    c("kestralon: netplay requires guest_cycle_scale 2, batch profile 0 on every peer" in guest.output(),
      "the guest names the scale every peer needs")
    c(None not in found, "both players report the different content (%s)" % found, out[-3000:])
    if None in found or None in ends:
        c(False, "both players ended (%s)" % ends, out[-3000:])
        return
    took = max(ends) - min(found)
    c(took <= 2.0, "both ended within 2 s of the first report (%.2f s)" % took)
    for p, who in ((host, "host"), (guest, "guest")):
        c(CONTENT_ENDED in p.output(), "the %s says the games are not the same" % who, p.output()[-1500:])
        c("left or stopped responding" not in p.output() and "stopped running in step" not in p.output(),
          "the %s blames neither the other player nor a stall" % who)
    c(h == 0 and g == 0, "both ended as a match does (status %s, %s)" % (h, g))


# --- cards -----------------------------------------------------------------------------------

def cards(c, exe, rom, disc, work):
    # First match: identical (fresh) cards on both.
    host, guest = pair(exe, rom, disc, os.path.join(work, "same"), debug=False,
                       host_env={"PSX_EXIT_AFTER_FRAMES": "120"}, guest_env={"PSX_EXIT_AFTER_FRAMES": "120"})
    with host, guest:
        host.finished(120)
        guest.finished(120)
    c("the peers' cards match; nothing sent" in host.output() and "sending this machine's cards" not in host.output(),
      "identical cards send no card data", host.output()[-1000:])

    # Second match: the guest's own card differs (a byte of its last block).
    own = os.path.join(work, "same", "guest", "data", "card1.mcd")
    with open(own, "r+b") as f:
        f.seek(15 * 8192 + 100)
        f.write(b"\x5a")
    before = sha256(own)
    # Only the host pauses, for as long as it takes to press its Start: a
    # frame number is each process's own count (frames it re-ran in a
    # rollback count too), so the same frame on both is not the same tick,
    # and the player paused at the later tick would wait for the other's
    # pad until its admit stall ends the match. The guest just waits for the
    # host's next pad meanwhile.
    env = {"PSX_NET_LIVENESS_MS": "60000"}
    host, guest = pair(exe, rom, disc, os.path.join(work, "same"), host_env=env, guest_env=env)
    with host, guest:
        host.wait()
        guest.wait()
        pause_one(host, 300)
        host.ok("press", port=1, buttons=pressed(PAD_START), frames=4)
        host.resume()
        deadline = time.time() + 120
        while time.time() < deadline and not (host.report()["saves"] == 1 and guest.report()["saves"] == 1):
            time.sleep(0.1)
        hr, gr = host.report(), guest.report()
        c(hr["saves"] == 1 and gr["saves"] == 1 and hr["card_result"] == 1 and gr["card_result"] == 1,
          "the host's Start saved on both (saves %d, %d)" % (hr["saves"], gr["saves"]))
        run_frames((host, guest), 120)  # the cards' writes settle
        host.quit()
        guest.quit()
    c("sending this machine's cards" in host.output() and
      "the host's cards installed for the match" in guest.output(), "different cards: the host's are sent")
    c(sha256(own) == before, "the guest's own card is unchanged")
    sandbox = os.path.join(work, "same", "guest", "data", "netplay", "card1.mcd")
    c(sha256(sandbox) == sha256(os.path.join(work, "same", "host", "data", "card1.mcd")),
      "the guest's match card equals the host's")


# --- states ----------------------------------------------------------------------------------

def wait_line(p, text, timeout=120):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if text in p.output():
            return True
        time.sleep(0.05)
    return False


RESUMED = "kestralon: netplay load slot=1 — peer ready, resuming lockstep"


def digests_after(p, mark, sim):
    """The live digest lines of the run resumed by the first load after
    output offset `mark`, up to the one of `sim`, once it is there (None
    until then). Lines from before that load are left out: each player runs
    on until its own load is applied, at ticks a few apart, so one of them
    may log a digest the other never reaches."""
    text = p.output()[mark:]
    resumed = text.find(RESUMED)
    if resumed < 0:
        return None
    lines = live_digests(text[resumed:])
    for i, line in enumerate(lines):
        if line.startswith("kestralon: rb live dig local sim=%d " % sim):
            return lines[:i + 1]
    return None


def wait_digests(host, guest, marks, sim, timeout=180):
    deadline = time.time() + timeout
    while time.time() < deadline:
        hd, gd = digests_after(host, marks[0], sim), digests_after(guest, marks[1], sim)
        if hd is not None and gd is not None:
            return hd, gd
        time.sleep(0.1)
    return None, None


def states(c, exe, rom, disc, work):
    # A frame number is not a tick once a load ran (each side ran its own
    # frames until its load was applied): the checks follow the ticks of
    # the live digest lines instead of pausing.
    host, guest = pair(exe, rom, disc, work, host_env=scripted(7), guest_env=scripted(9))
    with host, guest:
        host.wait()
        guest.wait()
        c(wait_line(host, "kestralon: rb live dig local sim=384 "), "the match runs")
        host.ok("savestate", op="save", slot=1)
        c(wait_line(host, "kestralon: netplay save slot=1 — hashes match, skip transfer"),
          "a save on both: the hashes match and nothing is sent", host.output()[-2000:] + guest.output()[-2000:])
        marks = (len(host.output()), len(guest.output()))
        host.ok("savestate", op="load", slot=1)
        c(wait_line(host, RESUMED) and wait_line(guest, RESUMED),
          "a load on both: the peers resume in lockstep", host.output()[-2000:] + guest.output()[-2000:])
        c("kestralon: netplay guest load slot=1 \u2014 hashes match, applying\u2026" in guest.output()[marks[1]:] and
          "kestralon: netplay guest load slot=1 \u2014 applied, waiting for host\u2026" in guest.output()[marks[1]:] and
          "kestralon: netplay load slot=1 \u2014 ready acked, waiting lockstep\u2026" in guest.output()[marks[1]:],
          "the guest's equal slot is loaded in place, applied and acked", guest.output()[marks[1]:][-2000:])
        hd, gd = wait_digests(host, guest, marks, 608)
        c(hd is not None and hd == gd and len(hd) >= 19,
          "the digests are equal 600 ticks on after the load (%s lines)" % (len(hd) if hd else None))
        # A byte changed in the guest's copy of the slot: the load is sent.
        files = glob.glob(os.path.join(guest.data, "netplay", "state_*_slot01.pst"))
        c(len(files) == 1, "the guest's slot file is in its match folder (%s)" % files)
        if files:
            with open(files[0], "r+b") as f:
                f.seek(-5, 2)
                b = f.read(1)
                f.seek(-5, 2)
                f.write(bytes([b[0] ^ 0xFF]))
        marks = (len(host.output()), len(guest.output()))
        host.ok("savestate", op="load", slot=1)
        c(wait_line(host, "kestralon: netplay load slot=1 — transferring "), "a changed slot file: the host sends its state")
        c(wait_line(guest, "kestralon: netplay load slot=1 — applying after transfer"), "the guest applies the sent state")
        c("kestralon: netplay guest load slot=1 \u2014 hash miss, waiting for transfer\u2026" in guest.output()[marks[1]:],
          "the guest's changed slot misses the host's hash and waits for the transfer", guest.output()[marks[1]:][-2000:])
        hd, gd = wait_digests(host, guest, marks, 320)
        c(hd is not None and hd == gd, "the peers resume in lockstep with equal digests after the transfer",
          host.output()[marks[0]:][-2000:])
        c("FIRST CORE DIVERGE" not in host.output() + guest.output(), "no core divergence")
        host.quit()
        guest.quit()


# --- diag --------------------------------------------------------------------------------------

def diag(c, exe, rom, disc, work):
    env = dict(PSX_NET_DIAG="1", PSX_NET_DIAG_HZ="10", PSX_EXIT_AFTER_FRAMES="300", KESTRALON_DEMO_NETPLAY_PROFILE="1")
    host, guest = pair(exe, rom, disc, work, host_env=env, guest_env=env, debug=False)
    with host, guest:
        run_to_end(c, host, guest, "under a title profile")
    c("kestralon: title netplay profile demo-1 (kestralon.demo)" in host.output(), "the title profile is committed")
    want = 1 ^ fnv1a("demo-1")
    c("session=%u " % want in host.output(), "the session id is 1 XOR FNV-1a(\"demo-1\") = %u" % want)
    for p in (host, guest):
        path = os.path.join(p.data, "saves", "netplay", "net_diag.jsonl")
        lines = open(path).read().splitlines() if os.path.exists(path) else []
        bad = [line for line in lines
               if subprocess.run(["jq", "-e", "."], input=line.encode(), stdout=subprocess.DEVNULL).returncode != 0]
        c(len(lines) >= 3 and not bad, "%s: every line of %s passes jq -e (%d lines)" % (p.work, path, len(lines)))
        if lines:
            summary = json.loads(lines[0])
            c(summary.get("type") == "summary" and summary.get("session_id") == want and
              summary.get("transport") == "lan", "the summary names the match (%s)" % lines[0][:160])


# --- selfcheck -----------------------------------------------------------------------------

SC_PASS = ("kestralon: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; "
           "restore-drift 0/32 (pass=1 fail=0)")


def selfcheck_lines(text):
    return [l for l in text.splitlines() if l.startswith("kestralon: selfcheck ")]


def selfcheck(c, exe, rom, disc, work):
    # One player alone: the first window opens at frame 900 and must pass.
    env = {"PSX_RB_SELFCHECK": "1", "PSX_EXIT_AFTER_FRAMES": "1100"}
    with DemoRun(exe, rom, disc, os.path.join(work, "pass"), env=env) as p:
        status = p.proc.wait(timeout=300)
    out = p.output()
    c(status == 0, "the self-checked run ended by itself (status %s)" % status, out[-1500:])
    c(SC_PASS in out.splitlines(), "window 1 passes with no cold mismatch and no restore drift",
      "\n".join(selfcheck_lines(out)))
    # The window's lines name the host frame, the code loader and the guest
    # core's state they were taken in.
    lines = selfcheck_lines(out)
    c(any(re.match(r"kestralon: selfcheck win#1 snap boundary=\d+ pc=0x[0-9a-f]{8} bytes=\d+ span=32 csv=\d+ "
                   r"host_f=\d+( \(picked\))?$", l) for l in lines) and
      any(re.match(r"kestralon: selfcheck win#1 load ambient pre pass=1 via=\w+ dirty_resume=[0-9a-f]{8} "
                   r"irq_resume=[0-9a-f]{8} irq_chk_pc=[0-9a-f]{8} irq_chk_cyc=\d+ tot_chk=\d+ fast_m=\d+ "
                   r"code_gen=\d+ stores=\d+ irqctx=\d+ ls_sup=-?\d+ ls_mode=\d+ idle_skip=\d+ ovl=\d+ txt_div=\d+ "
                   r"kb_clean=\d+ kb_mism=\d+$", l) for l in lines) and
      any(re.match(r"kestralon: selfcheck win#1 replay#1 begin .* host_f=\d+ ovl=\d+ freeze=1$", l) for l in lines) and
      any(re.match(r"kestralon: selfcheck win#1 replay#3 begin .* post_load MATCH parts=- .* host_f=(\d+)/\1 ovl=\d+ "
                   r"freeze=1$", l) for l in lines),
      "the snapshot, ambient and replay lines carry the host frame and the loader's state",
      "\n".join(lines))
    # An injected fault shows as one cold mismatch at the middle of the span.
    env = dict(env, PSX_RB_SELFCHECK_FAULT="1")
    with DemoRun(exe, rom, disc, os.path.join(work, "fault"), env=env) as p:
        p.proc.wait(timeout=300)
    out = p.output()
    lines = selfcheck_lines(out)
    c("kestralon: selfcheck win#1 fault injected idx=16" in lines and
      any(l.startswith("kestralon: selfcheck win#1 COLD idx=16 parts=ram ") for l in lines) and
      any(l.startswith("kestralon: selfcheck win#1 cold idx=16 gpr_diff n=") for l in lines) and
      any(l.startswith("kestralon: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32;")
          for l in lines), "the injected fault is one cold mismatch at index 16 and the window still passes",
      "\n".join(lines))
    # A save state asked while the window records aborts it.
    env = {"PSX_RB_SELFCHECK": "1", "PSX_RB_SELFCHECK_SPAN": "120", "PSX_EXIT_AFTER_FRAMES": "1100"}
    with DemoRun(exe, rom, disc, os.path.join(work, "save"), env=env) as p:
        p.ok("host_pause", on=1, at_frame=960)
        deadline = time.time() + 120
        while not p.paused() and time.time() < deadline and p.proc.poll() is None:
            time.sleep(0.05)
        p.ok("savestate", op="save", slot=1)
        p.ok("host_pause", on=0)
        p.proc.wait(timeout=300)
    lines = selfcheck_lines(p.output())
    c(any(l.startswith("kestralon: selfcheck win#1 aborted (user savestate during ") for l in lines),
      "a save state during the window aborts it", "\n".join(lines))
    # Armed, then a match starts: off once, for good.
    host, guest = pair(exe, rom, disc, work, host_env=scripted(7, PSX_RB_SELFCHECK="1", PSX_EXIT_AFTER_FRAMES="1000"),
                       guest_env=scripted(9, PSX_EXIT_AFTER_FRAMES="1000"))
    with host, guest:
        host.wait()
        guest.wait()
        host.finished(300)
        guest.finished(300)
    lines = selfcheck_lines(host.output())
    c(lines.count("kestralon: selfcheck off (netplay active)") == 1 and
      not any(" win#" in l for l in lines), "a match switches the self-check off once", "\n".join(lines))


# --- rollback -----------------------------------------------------------------------------

# KESTRALON_RB_LOSS_PCT sets another loss for these matches (the sanitizer
# runs of scripts/asan-demo.sh play one at 10 %).
RB_IMPAIRED = {"ZNET_SIM_LOSS_PCT": os.environ.get("KESTRALON_RB_LOSS_PCT", "20"), "ZNET_SIM_LATENCY_MS": "40",
               "ZNET_SIM_JITTER_MS": "40"}
# The legacy input timing (a tick plays the inputs sampled when it is
# admitted, no delay cushion) over a slower link: every remote input comes
# after its tick ran, so at a follower's verified tip nothing of its
# leader's is confirmed past it and the tip is held for late inputs.
RB_LATE = {"ZNET_SIM_LOSS_PCT": "5", "ZNET_SIM_LATENCY_MS": "60", "ZNET_SIM_JITTER_MS": "30", "PSX_RB_ZERO_DELAY": "1"}


def music_off(p, c):
    """Triangles on the host, each while it is paused, until the XA music
    (media, during which rollback holds lockstep) has stopped: CD audio or
    silence."""
    for frame in (150, 210):
        pause_one(p, frame)
        p.ok("press", port=1, buttons=pressed(PAD_TRIANGLE), frames=3)
        p.resume()
    deadline = time.time() + 60
    music = None
    while music not in (1, 2) and time.time() < deadline:
        try:
            music = p.report()["music"]
        except RunFailed:  # busy while it waits for its peer
            pass
        time.sleep(0.05)
    c(music in (1, 2), "the host stopped the XA music over its debug port (music %s)" % music)


def rollback_pair_without_music(c, exe, rom, disc, work, ns, host_env, guest_env, args, during=None):
    """Two players (between the namespaces NS, or on loopback when None) run
    to their end, the host's XA music switched off first (and `during`
    (host, guest) asked after that). (status of each, output of each.)"""
    if ns:
        host, guest = ns.players(exe, rom, disc, work, host_env, guest_env, args=args, debug=True)
    else:
        host, guest = pair(exe, rom, disc, work, host_env=host_env, guest_env=guest_env, host_args=args,
                           guest_args=args)
    with host, guest:
        host.wait()
        guest.wait()
        music_off(host, c)
        if during:
            during(host, guest)
        h, g = host.finished(900), guest.finished(900)
    return h, g, host.output(), guest.output()


def rollback_digests_equal(c, ho, go, predict, at_least):
    """The live digest lines of a rollback match's two players (outputs ho
    and go) and no core divergence. A tick an episode re-ran prints its
    digest line again, and each player re-runs from its own tip, so the
    lines are compared tick by tick: every line either player printed for a
    tick both reached is the same. Returns the ticks compared."""
    def by_tick(lines):
        ticks = {}
        for line in lines:
            ticks.setdefault(int(line.split("sim=")[1].split()[0]), []).append(line)
        return ticks
    hd, gd = by_tick(live_digests(ho)), by_tick(live_digests(go))
    common = sorted(set(hd) & set(gd))
    if predict:
        # A tick first run on a prediction that proved wrong differs from
        # its re-run: the run that stood (each player's last line of the
        # tick) is compared, but for the last 64 ticks (a player may end
        # before re-running them).
        common = [t for t in common if t + 64 <= common[-1]]
        differ = [t for t in common if hd[t][-1] != gd[t][-1]]
    else:
        differ = [t for t in common if len(set(hd[t]) | set(gd[t])) != 1]
    c(len(common) >= at_least and not differ,
      "every live digest line%s (%d ticks, through tick %d) is equal on both" % (
          " that stood" if predict else "", len(common), common[-1] if common else -1),
      "\n".join("tick %d:\n  host %s\n  guest %s" % (t, hd[t], gd[t]) for t in differ[:3]))
    diverged = [l for l in (ho + go).splitlines() if "FIRST CORE DIVERGE" in l]
    c(not diverged, "no core divergence", "\n".join(diverged[:2]))
    return common


def rollback(c, exe, rom, disc, work, ns=None, predict=True, late_link=False):
    # A forced rewind every 120 ticks on the host: each one loads a snapshot
    # on both players, replays the span with the sealed pads and compares the
    # tip's digests before play goes on. With prediction (the default) a
    # remote input that arrives after its tick ran and differs begins an
    # episode too (the frame count includes re-run frames); PSX_RB_PREDICT=0
    # admits the ticks in lockstep instead.
    frames = 1400 if late_link else 2100 if predict else 1500
    env = dict(RB_LATE if late_link else RB_IMPAIRED, PSX_NET_MODE="rb", PSX_EXIT_AFTER_FRAMES=str(frames),
               PSX_NET_LIVENESS_MS="60000", PSX_NET_ADMIT_STALL_MS="8000")
    if not predict:
        env["PSX_RB_PREDICT"] = "0"
    delay = ("--net-delay", "5")
    # Only the guest's pad is scripted: the host's Triangle would start the
    # XA music again. Over the late link neither is: there a follower seals
    # its own rows past the tick it reached as guesses, and a press among
    # them parts the replays (not mended yet).
    host_env, guest_env = dict(PSX_RB_DET_SELFTEST="120", **env), (dict(env) if late_link else scripted(9, **env))
    if not predict:
        # The host's POST of its second episode is off by a bit: both
        # players find the replays ended apart, abort it and realign to its
        # load tick (class 0), then play on in step.
        host_env["PSX_RB_POST_FAULT"] = "2"
    h, g, ho, go = rollback_pair_without_music(c, exe, rom, disc, work, ns, host_env, guest_env, delay)
    # A frame count includes the frames an episode re-ran, so the two
    # players reach their last frame at different ticks: the one still
    # running then waits for the other's pad and ends the match too.
    c(h == 0 and g == 0, "both players ran to their end (status %s, %s)" % (h, g), ho[-1500:] + go[-1500:])
    rollback_digests_equal(c, ho, go, predict, 28 if predict else 30)
    begins = ho.count("kestralon: rb begin epoch=")
    commits_h = ho.count("kestralon: rb commit epoch=")
    commits_g = go.count("kestralon: rb commit epoch=")
    c(ho.count("kestralon: rb det-selftest rewind mismatch=") >= 3, "the host forced its rewinds")
    # While the XA music streams (media) rollback holds lockstep.
    c("kestralon: rb FMV rewind-defer ON (depth24/mdec; no invent)" in ho and
      "kestralon: rb begin REFUSED mismatch=104 — FMV lockstep (no tip episode; admit waits for wire)" in ho,
      "no episode while the XA music streams")
    c(begins >= 3, "the host began %d episodes" % begins,
      "\n".join(l for l in ho.splitlines() if "rb begin" in l or "det-selftest" in l)[-3000:])
    if predict:
        # A late input that differed from its prediction began an episode, or
        # came while one was under way (the begin refused) and that episode,
        # whose seal holds each seat's own rows, replayed its tick and
        # committed: which of the two happens depends on the link's timing.
        def repaired(out):
            lines, found = out.splitlines(), []
            for i, l in enumerate(lines):
                if "kestralon: rb wire rewind-request" not in l:
                    continue
                if "episode_open=1" in l:
                    found.append(l)
                    continue
                t = int(l.split(" t=")[1].split()[0])
                for later in lines[i + 1:]:
                    if later.startswith("kestralon: rb commit epoch="):
                        load, tip = (int(later.split(k)[1].split()[0]) for k in (" load=", " tip="))
                        if load < t <= tip:
                            found.append(l + " (replayed by: " + later + ")")
                        break
            return found
        late = [l for l in (ho + go).splitlines() if "kestralon: rb wire rewind-request" in l]
        fixed = repaired(ho) + repaired(go)
        if late:
            c(fixed, "a late remote input that differed from its prediction was replayed by an episode (%d of %d "
              "rewind requests)" % (len(fixed), len(late)), "\n".join(late)[:2000])
        else:
            # The link's delay stays just inside the input delay's cushion, so
            # whether any input comes late depends on the machine's load.
            print("note: no remote input came late and differed from its prediction in this run")
    c(go.count("kestralon: rb follow epoch=") >= 3, "the guest followed them",
      "\n".join(l for l in go.splitlines() if "rb " in l and "live dig" not in l)[-3000:])
    c(commits_h >= 3 and commits_g >= 3, "episodes verified and committed on both (%d and %d)" % (commits_h, commits_g),
      "\n".join(l for l in (ho + go).splitlines() if "rb " in l and "live dig" not in l and "rb arm" not in l)[-4000:])
    c(ho.count("kestralon: rb arm sim=") > 0 and go.count("kestralon: rb arm sim=") > 0,
      "both replayed ticks with the sealed pads")
    # Every control message of an episode is sent again until it is
    # answered, and each wait runs from the peer's last sign of progress, so
    # neither the lossy link nor a loaded machine ends an episode early; a
    # player that reaches its frame count lets its open episode end first
    # and tells its peer it leaves (which ends the match there instead of an
    # episode it begins waiting out its timeout). A leader that extended an
    # episode its follower had already committed (a late input arriving just
    # after the POSTs matched there) ends it at the follower's tip: the ABORT
    # that realigns both there is how such an extension ends, the one abort
    # allowed. Any other abort is a fault.
    #
    # A player ends at its frame count while its peer, whose count of
    # frames run is lower by the frames it did not run again, plays on: an
    # episode that player begins as the other leaves can only end on its
    # wait when the leave notice is lost on this link. It is the last thing
    # that player's match does (no episode after it; the match ends), and
    # it is told apart from a fault that way.
    def left_behind(own, peer):
        if "PSX_EXIT_AFTER_FRAMES reached" not in peer:
            return []
        at = own.rfind("kestralon: rb episode ABORT")
        if at < 0:
            return []
        line = own[at:].split("\n", 1)[0]
        after = own[at + len(line):]
        timed_out = "seal timeout" in line or "ready timeout" in line or "verify timeout" in line
        if timed_out and "kestralon: rb begin epoch=" not in after and "kestralon: rb follow epoch=" not in after \
                and "kestralon: The match ended" in after:
            return [line]
        return []
    # A leader begins at a snapshot both digests confirm on its side; its
    # follower may not have the leader's digest of that tick yet, refuses
    # the load as past its frontier and NACKs, and the leader ends the
    # episode and realigns both below it. That is the refusal doing its
    # job, told apart from a fault by the follower confirming the refused
    # tick as agreed afterwards (its frontier only lagged).
    def frontier_lag(leader, follower):
        lagged = []
        for line in leader.splitlines():
            if "kestralon: rb episode ABORT \u2014 peer follow NACK load=" not in line:
                continue
            load = line.rsplit("load=", 1)[1].split()[0]
            refused = re.search(r"kestralon: rb follow REFUSED epoch=\d+ load=%s \u2014 past frontier=\d+ "
                                r"\(unconfirmed tip\)\n" % load, follower)
            if not refused:
                continue
            later = re.findall(r"kestralon: rb agreed ADVANCE \d+\u2192(\d+)", follower[refused.end():])
            if any(int(t) >= int(load) for t in later):
                lagged.append(line)
        return lagged
    # The other way round: the leader's copy of its follower's frontier lags
    # (the confirmations are still on the lossy link), so it begins at a
    # tick the follower has already agreed past and may have let go of. The
    # follower refuses and NACKs with its frontier (the NACK is sent again
    # until answered, each copy with the frontier of its moment) at or above
    # the load; the leader ends the episode and reopens a short one from
    # that agreed frontier. Told apart from a fault by the follower's own
    # NACK of that load.
    def frontier_ahead(leader, follower):
        ahead = []
        for line in leader.splitlines():
            m = re.search(r"kestralon: rb episode ABORT \u2014 peer follow NACK load=(\d+) \(peer tip=(\d+) ahead\)",
                          line)
            if not m or int(m.group(2)) < int(m.group(1)):
                continue
            if re.search(r"kestralon: rb follow NACK epoch=\d+ load=%s frontier=\d+\n" % m.group(1), follower):
                ahead.append(line)
        return ahead
    # A BEGIN held up on the lossy link can reach the follower after it has
    # run so far past the load that its snapshot there is gone from its
    # ring: it refuses and NACKs, and the leader ends the episode and goes
    # back below the load itself. Told apart from a fault by the follower's
    # refusal of that load for a missing snapshot older than its newest.
    def let_go(leader, follower):
        gone = []
        for line in leader.splitlines():
            m = re.search(r"kestralon: rb episode ABORT \u2014 peer follow NACK load=(\d+)$", line)
            if not m:
                continue
            r = re.search(r"kestralon: rb follow REFUSED epoch=\d+ load=%s \u2014 snap missing \(ring count=\d+ "
                          r"newest=(\d+)\)\n" % m.group(1), follower)
            if r and int(r.group(1)) > int(m.group(1)):
                gone.append(line)
        return gone
    aborts = [l for l in (ho + go).splitlines() if "kestralon: rb episode ABORT" in l]
    abandoned = [l for l in aborts if "tip-extend abandon (peer committed below extension)" in l]
    faulted = [] if predict else [l for l in aborts if "post core diverge" in l or "peer abort epoch=" in l]
    at_end = [l for l in left_behind(ho, go) + left_behind(go, ho) if l not in abandoned and l not in faulted]
    lagged = [l for l in frontier_lag(ho, go) + frontier_lag(go, ho) if l not in abandoned and l not in faulted]
    ahead = [l for l in frontier_ahead(ho, go) + frontier_ahead(go, ho)
             if l not in abandoned and l not in faulted and l not in lagged]
    gone = [l for l in let_go(ho, go) + let_go(go, ho)
            if l not in abandoned and l not in faulted and l not in lagged and l not in ahead]
    c(len(aborts) == len(abandoned) + len(faulted) + len(at_end) + len(lagged) + len(ahead) + len(gone) and
      len(abandoned) <= 2 and len(faulted) <= 2 and len(lagged) <= 2 and len(ahead) <= 2 and len(gone) <= 2,
      "no episode aborted but%s an extension its follower had committed below%s%s%s%s (%d)" % (
          "" if predict else " on the faulted POST or", " or one begun as the other player left" if at_end else "",
          " or a load its follower had not confirmed yet" if lagged else "",
          " or a load its follower had already agreed past" if ahead else "",
          " or a load whose snapshot its follower had let go" if gone else "", len(aborts)),
      "\n".join(aborts)[:2000])
    if late_link:
        # A verified tip with nothing confirmed past it is held, and every
        # hold ends in its episode's commit: of the held tip, or after a
        # rereplay a late input asked for (which leaves the hold), never in
        # an abort. A hold the match's end cut short has neither after it
        # (one a player at most). The digests above show the match stayed
        # whole.
        def hold_endings(out):
            ends = []
            for i, line in enumerate(out):
                if not line.startswith("kestralon: rb tip-hold through="):
                    continue
                end = next((l for l in out[i + 1:] if l.startswith("kestralon: rb commit epoch=") or
                            l.startswith("kestralon: rb episode ABORT")), None)
                ends.append((line, end))
            return ends
        endings = hold_endings(ho.splitlines()) + hold_endings(go.splitlines())
        committed = [h for h, e in endings if e and e.startswith("kestralon: rb commit epoch=")]
        aborted = [h for h, e in endings if e and not e.startswith("kestralon: rb commit epoch=")]
        cut = [h for h, e in endings if e is None]
        c(endings, "a player held a verified tip for late inputs (%d holds)" % len(endings),
          "\n".join(l for l in (ho + go).splitlines() if "rb ownership" in l)[-3000:])
        c(committed and not aborted and len(cut) <= 2,
          "the holds ended in their episodes' commits (%d of %d)" % (len(committed), len(endings)),
          "\n".join(l for l in (ho + go).splitlines() if "tip-hold" in l or "rb commit epoch=" in l or
                    "episode ABORT" in l)[-3000:])
    if not predict:
        def realigns(out):
            return [l.split("tick=")[1].split()[0] for l in out.splitlines()
                    if l.startswith("kestralon: rb realign queued tick=")]
        hr, gr = realigns(ho), realigns(go)
        c("kestralon: rb POST-DIVERGE diag epoch=" in ho + go and "kestralon: rb POST-DIVERGE fc coverage " in ho + go,
          "the divergence printed its sealed rows and frame-commit digests")
        c("kestralon: rb POST fault epoch=" in ho and len(hr) == 1 and hr == gr,
          "after the faulted POST both players realigned to the same tick (%s, %s)" % (hr, gr),
          "\n".join(l for l in (ho + go).splitlines() if "realign" in l or "ABORT" in l or "POST fault" in l)[:3000])


def pause_both_at_tick(host, guest, tick, ahead=40, timeout=240):
    """Pauses both players of a match at `tick`, or `ahead` ticks past the
    later of theirs when that is later, and returns it. A tick, not a frame:
    each player's frame count includes the frames it ran again. Each player
    admits that tick only once it is sure of it (every input up to it known,
    every wrong guess below it repaired), so the paused machines are the
    match's."""
    tick = max([tick] + [net_tick(p) + ahead for p in (host, guest)])
    for p in (host, guest):
        p.ok("host_pause", on=1, at_tick=tick)
    deadline = time.time() + timeout
    while time.time() < deadline:
        if host.paused() and guest.paused():
            return tick
        if host.proc.poll() is not None or guest.proc.poll() is not None:
            break
        time.sleep(0.05)
    raise RunFailed("the players never paused at tick %d (host %s, guest %s):\n%s\n%s" % (
        tick, net_tick(host), net_tick(guest), host.output()[-2000:], guest.output()[-2000:]))


def rollback_window(c, exe, rom, disc, work):
    # Two windows in a rollback match over the jittery, lossy link, with
    # forced rewinds on the host and late inputs of the guest's scripted pad
    # repaired by episodes on the way: paused at one tick, both pictures are
    # the same.
    x, display = start_x(X_SCREENS["rollback_window"])
    if not x:
        print("SKIP: no private X server (Xvfb)")
        return SKIP
    try:
        # A paused player stops answering: the other waits for it.
        env = dict(RB_IMPAIRED, DISPLAY=display, SDL_AUDIODRIVER="dummy", PSX_NET_MODE="rb",
                   PSX_NET_LIVENESS_MS="60000", PSX_NET_ADMIT_STALL_MS="120000")
        delay = ("--net-delay", "5")
        host, guest = pair(exe, rom, disc, work, host_env=dict(env, PSX_RB_DET_SELFTEST="120"),
                           guest_env=scripted(9, **env), host_args=delay, guest_args=delay, window="--windowed")
        with host, guest:
            host.wait()
            guest.wait()
            music_off(host, c)
            # Tick 600, then once more after a few more episodes (the first
            # ones come once the music's lockstep has ended, about tick 400).
            for want, episodes in ((600, 1), (1200, 4)):
                tick = pause_both_at_tick(host, guest, want)
                ticks = (net_tick(host), net_tick(guest))
                c(ticks == (tick, tick), "both players paused at tick %d (%d, %d)" % ((tick,) + ticks))
                ho, go = host.output(), guest.output()
                c("a repair below it did not end" not in ho + go, "tick %d was sure on both when they paused" % tick,
                  "\n".join(l for l in (ho + go).splitlines() if "netplay pause" in l))
                commits = (ho.count("kestralon: rb commit epoch="), go.count("kestralon: rb commit epoch="))
                c(min(commits) >= episodes, "episodes were replayed and committed on both before it (%d, %d)" % commits,
                  "\n".join(l for l in (ho + go).splitlines() if "rb begin" in l or "ABORT" in l)[-2000:])
                same_pictures(c, host, guest, tick, work)
                for p in (host, guest):
                    p.resume()
            host.quit()
            guest.quit()
    finally:
        x.terminate()
        x.wait()
    return None


def rollback_lockstep(c, exe, rom, disc, work):
    rollback(c, exe, rom, disc, work, predict=False)


def rollback_late(c, exe, rom, disc, work):
    rollback(c, exe, rom, disc, work, late_link=True)


def rollback_netns(c, exe, rom, disc, work):
    with TwoNamespaces(host_here=True) as ns:
        c(ns.ok, "two network namespaces joined by a veth pair")
        if ns.ok:
            rollback(c, exe, rom, disc, work, ns)


def episode_cut_by_the_end(own, peer):
    """The epoch of the one episode a player (output `own`) may leave open,
    as a list: its last, begun as the other player (output `peer`) reached
    its frame count and left (a late input of the other's seat arriving
    then), the match ended by the other's leave notice right after it."""
    at = own.rfind("\nkestralon: rb begin epoch=")
    if "PSX_EXIT_AFTER_FRAMES reached" not in peer or at < 0:
        return []
    after = own[at + 1:].splitlines()
    if any(l.startswith("kestralon: rb commit epoch=") for l in after) or \
            not any(l.startswith("kestralon: The match ended: the other player left") for l in after):
        return []
    return [re.match(r"kestralon: rb begin epoch=(\d+)", after[0]).group(1)]


def rollback_long(c, exe, rom, disc, work, ns=None, both=False):
    # The plain long match: no forced rewind and no fault, the guest's pad
    # scripted, the host's music switched off, 3,600 frames over the lossy,
    # late, jittery link. Only late remote inputs that differ from their
    # predictions begin episodes here, and every one of them must end in its
    # commit on both players (but one begun as the other player left, which
    # the match's end cuts short): no abort of any kind, no divergence,
    # every live digest that stood equal on both.
    #
    # With `both` the host's pad is scripted too, so the guest mispredicts
    # the host as well and leads episodes of its own, at times while the
    # host leads one: the script spares the host's Triangle (it would start
    # the XA music again), and the debug port's presses that switch the
    # music off win over the script for their frames.
    env = dict(RB_IMPAIRED, PSX_NET_MODE="rb", PSX_EXIT_AFTER_FRAMES="3600", PSX_NET_LIVENESS_MS="60000",
               PSX_NET_ADMIT_STALL_MS="8000")
    delay = ("--net-delay", "5")
    host_env = scripted(7, PSX_NET_TEST_INPUT_SPARE="%04X" % PAD_TRIANGLE, **env) if both else dict(env)
    h, g, ho, go = rollback_pair_without_music(c, exe, rom, disc, work, ns, host_env, scripted(9, **env), delay)
    c(h == 0 and g == 0, "both players ran to their end (status %s, %s)" % (h, g), ho[-1500:] + go[-1500:])
    # A digest line every 32 ticks; the frames re-run by episodes count
    # towards the 3,600, and with both pads scripted about a fifth of them
    # are re-runs, so the match ends near tick 2,950 instead of 3,300. On a
    # loaded machine more inputs come late, more frames are re-run and the
    # match ends earlier (near tick 2,500 seen with both pads scripted, 2,900
    # with one), so the floor of compared lines is what any such run
    # reaches: the check is that every line that stood is equal, not how far
    # the match got.
    rollback_digests_equal(c, ho, go, True, 60)

    def epochs(out, what):
        return re.findall(r"^kestralon: rb %s epoch=(\d+)" % what, out, re.M)

    begun = epochs(ho, "begin") + epochs(go, "begin")
    c(begun, "episodes were begun (%d by the host, %d by the guest)" % (len(epochs(ho, "begin")),
                                                                          len(epochs(go, "begin"))))
    if both:
        c(epochs(ho, "begin") and epochs(go, "begin"), "both players led episodes")
    # Every episode either player began was committed by both, but one the
    # match's end cut short. With both pads scripted the two players can
    # find each other's late input at the same moment and begin an episode
    # each: the higher seat yields its own (with the abort line the yield
    # prints) and follows seat 0's, which must then commit on both like any
    # other. Nothing else may abort.
    yields = re.findall(r"^kestralon: rb tie-break YIELD our epoch=(\d+) to peer epoch=(\d+)", ho + go, re.M) \
        if both else []
    yielded = [ours for ours, _ in yields]
    cut = episode_cut_by_the_end(ho, go) + episode_cut_by_the_end(go, ho)
    uncommitted = [e for e in begun if (e not in epochs(ho, "commit") or e not in epochs(go, "commit")) and
                   e not in cut and e not in yielded]
    c(not uncommitted, "every episode begun was committed on both (%d; not: %s; cut short by the match's end: %s; "
      "yielded to the peer's: %s)" % (len(begun), uncommitted, cut, yields),
      "\n".join(l for l in (ho + go).splitlines() if "rb " in l and "live dig" not in l and "rb arm" not in l)[-4000:])
    for out, who in ((ho, "host"), (go, "guest")):
        n = len(re.findall(r"^kestralon: rb tie-break YIELD ", out, re.M))
        c(out.count("kestralon: rb rewind cooldown cleared (tie-break yield)") == n,
          "the %s's yields (%d) each clear its rewind cooldown for the peer's episode" % (who, n))
    winners = [theirs for _, theirs in yields if theirs not in cut]
    c(all(w in epochs(ho, "commit") and w in epochs(go, "commit") for w in winners),
      "every episode a player yielded to was committed on both (%s)" % yields)
    aborts = [l for l in (ho + go).splitlines() if "kestralon: rb episode ABORT" in l]
    yield_aborts = [l for l in aborts if "tie-break yield (dual initiation)" in l]
    c(len(aborts) == len(yield_aborts) == len(yields),
      "no episode aborted but the yields to the peer's (%d aborts, %d yields)" % (len(aborts), len(yields)),
      "\n".join(aborts)[:2000])


def rollback_long_netns(c, exe, rom, disc, work):
    with TwoNamespaces(host_here=True) as ns:
        c(ns.ok, "two network namespaces joined by a veth pair")
        if ns.ok:
            rollback_long(c, exe, rom, disc, work, ns)


def rollback_both(c, exe, rom, disc, work):
    rollback_long(c, exe, rom, disc, work, both=True)


def rollback_both_netns(c, exe, rom, disc, work):
    with TwoNamespaces(host_here=True) as ns:
        c(ns.ok, "two network namespaces joined by a veth pair")
        if ns.ok:
            rollback_long(c, exe, rom, disc, work, ns, both=True)


# --- promote gate ------------------------------------------------------------------------

def wait_status(p, test, timeout=240):
    """The player's netplay status once `test` holds for it (None when its
    time ran out or it ended)."""
    deadline = time.time() + timeout
    while time.time() < deadline and p.proc.poll() is None:
        try:
            st = p.ok("netplay_status")
            if test(st):
                return st
        except RunFailed:  # busy while it waits for its peer
            pass
        time.sleep(0.2)
    return None


def promote_gate(c, exe, rom, disc, work):
    # The host's left stick, scripted: 24 from tick 400, 30 from tick 700,
    # 48 from tick 1000 (port 1's pad is the demo's analog one). The demo
    # turns its cube by an eighth of the stick's distance from the middle,
    # and forgets the raw bytes once used: 24 and 30 both turn it by 3 (the
    # same machine), 48 by 6. The guest takes the host's first input changes
    # from ticks 700 and 1000 on (test tooling; each reaches the guest a few
    # ticks on, the input delay) as late, so it runs both on its guess, the
    # stick of the tick before. The first: the digests of both players agree
    # through it before its input "arrives", and the guess, 6 off (within
    # the tolerance of 12), is promoted at hash confirmation without a
    # replay. The second: 18 off, and the machines parted: the digests never
    # agree once its input acts, the input arrives late and an episode
    # replays the span with it. Every digest that stood is equal.
    env = dict(PSX_NET_MODE="rb", PSX_EXIT_AFTER_FRAMES="1500", PSX_NET_LIVENESS_MS="60000",
               PSX_NET_ADMIT_STALL_MS="20000")
    delay = ("--net-delay", "5")
    host_env = dict(env, PSX_NET_TEST_INPUT_STICK="400:152,700:158,1000:176")
    guest_env = dict(env, PSX_RB_TEST_LATE_INPUTS="700,1000")

    def status(host, guest):
        st = wait_status(guest, lambda st: st["gate_promotes"] >= 1 and st["stick_rewinds"] >= 1)
        c(st is not None, "the guest's netplay status on the debug port shows a gate promote and a stick rewind "
          "(%s)" % st, guest.output()[-3000:])
    h, g, ho, go = rollback_pair_without_music(c, exe, rom, disc, work, None, host_env, guest_env, delay, status)
    c(h == 0 and g == 0, "both players ran to their end (status %s, %s)" % (h, g), ho[-1500:] + go[-1500:])
    held = [int(t) for t in re.findall(r"^kestralon: rb TEST late input t=(\d+) slot=0 held back$", go, re.M)]
    c(len(held) == 2 and 700 <= held[0] < 720 and 1000 <= held[1] < 1020,
      "the guest held back the host's first stick changes after ticks 700 and 1000 (%s)" % held)
    if len(held) != 2:
        return
    near, far = held
    c("kestralon: rb TEST late input t=%d slot=0 arrives (the hash confirmation covers it)" % near in go,
      "tick %d's input came after the hash confirmation covered the tick" % near)
    c("kestralon: rb wire gate-promote t=%d slot=0 stick=24,0 wire=30,0 " % near in go,
      "the guessed stick (24) within tolerance of the real one (30) was promoted through the gate",
      "\n".join(l for l in go.splitlines() if "rb wire" in l or "TEST late" in l)[-2000:])
    c(not re.search(r"kestralon: rb wire rewind-request sim=\d+ t=%d " % near, go), "no rewind for tick %d" % near)
    # The far input arrives 12 ticks late (or, on a machine too busy to run
    # 12 ticks in a second, a second late). On a loaded machine the guest
    # may also have guessed the ticks after it (48, guessed 30): their
    # inputs begin an episode over the far tick first, and the hash
    # confirmation then covers the far tick and releases its input early.
    # Whichever way it comes, the guess 18 off is not promoted: its rewind
    # request begins an episode, or its begin is refused because an episode
    # is already under way (the host, ahead, may have begun one over the
    # tick when the digests parted) and the real input, promoted by the
    # request, is replayed by that one. Either way an episode over the tick
    # commits after the request.
    arrival = re.search(r"^kestralon: rb TEST late input t=%d slot=0 arrives \((.*)\)$" % far, go, re.M)
    wire = "\n".join(l for l in go.splitlines() if "TEST late" in l or "rb wire" in l or "rb begin" in l)[-2000:]
    c(arrival is not None, "tick %d's input arrived late (%s)" % (far, arrival.group(1) if arrival else None), wire)
    c(not re.search(r"kestralon: rb wire gate-promote t=%d " % far, go),
      "the guess 18 off (outside the tolerance) was not promoted through the gate", wire)
    request = re.search(r"^kestralon: rb wire rewind-request sim=\d+ t=%d slot=0 .* episode_open=(\d+) "
                        r"begin_refused=(\d+)" % far, go, re.M)
    how = None
    if request:
        how = "an episode opened" if int(request.group(1)) else "the episode under way" if int(request.group(2)) else None
    c(how is not None, "the guess 18 off asked for a replay of tick %d (%s)" % (far, how), wire)
    after = go[request.end():] if request else go
    commits = [(int(load), int(tip)) for load, tip in
               re.findall(r"kestralon: rb commit epoch=\d+ load=(\d+) tip=(\d+)", after)]
    c(any(load < far <= tip for load, tip in commits),
      "an episode over tick %d committed after the request (%s)" % (far, commits[:6]), wire)
    rollback_digests_equal(c, ho, go, True, 30)


# --- tip hold over a lossy, late link ------------------------------------------------------

RB_TIP_HOLD = {"ZNET_SIM_LOSS_PCT": "10", "ZNET_SIM_LATENCY_MS": "60", "ZNET_SIM_JITTER_MS": "30",
               "PSX_RB_ZERO_DELAY": "1"}


def tip_hold(c, exe, rom, disc, work, ticks=1600):
    # A rollback match with the tip hold on (its default) over a link slower
    # than the input delay at 10% loss: a forced rewind every 120 ticks on the
    # host, and at each episode's verified tip nothing of the other player's
    # is confirmed yet, so the tip is held for the late inputs, its ticks
    # kept densely (up to 24 snapshots above the agreed tick). Every hold ends
    # in its episode's commit and every digest that stood through `ticks`
    # ticks is equal on both.
    frames = ticks + ticks // 4 + 200
    env = dict(RB_TIP_HOLD, PSX_NET_MODE="rb", PSX_EXIT_AFTER_FRAMES=str(frames), PSX_NET_LIVENESS_MS="60000",
               PSX_NET_ADMIT_STALL_MS="8000")
    host_env = dict(env, PSX_RB_DET_SELFTEST="120")
    h, g, ho, go = rollback_pair_without_music(c, exe, rom, disc, work, None, host_env, dict(env),
                                               ("--net-delay", "5"))
    c(h == 0 and g == 0, "both players ran to their end (status %s, %s)" % (h, g), ho[-1500:] + go[-1500:])
    common = rollback_digests_equal(c, ho, go, True, ticks // 32 - 8)
    c(common and common[-1] >= ticks, "the compared ticks reach tick %d (%s)" % (ticks, common[-1] if common else None))
    holds = [l for l in (ho + go).splitlines() if l.startswith("kestralon: rb tip-hold through=")]
    c(len(holds) >= 3, "players held verified tips for late inputs (%d holds)" % len(holds),
      "\n".join(l for l in (ho + go).splitlines() if "tip-hold" in l)[-2000:])
    aborts = [l for l in (ho + go).splitlines() if "kestralon: rb episode ABORT" in l]
    c(not any("tip-hold" in l for l in aborts), "no hold ended in an abort", "\n".join(aborts)[:2000])


def tip_hold_soak(c, exe, rom, disc, work):
    tip_hold(c, exe, rom, disc, work, ticks=3600)


# --- a resync led by seat 1 --------------------------------------------------------------

def resync_seat1(c, exe, rom, disc, work):
    # The guest (seat 1) runs the host's input change after tick 800 on its
    # guess (held back by test tooling), and its correction is taken as
    # beyond every replay's reach (test tooling again: as when the snapshots
    # and input rows below it are gone). The host ran the real inputs of
    # both, so the guest leads a resync: an episode whose load is the host's
    # state, sent over as a keyframe. The guest's input is lost for nobody;
    # from the resync on both play alike.
    env = dict(PSX_NET_MODE="rb", PSX_EXIT_AFTER_FRAMES="1500", PSX_NET_LIVENESS_MS="60000",
               PSX_NET_ADMIT_STALL_MS="20000")
    # The host's pad changes once after the music is off: its stick from
    # tick 800 (nothing else changes, so no other late input's episode
    # repairs the guess first).
    delay = ("--net-delay", "5")
    host_env = dict(env, PSX_NET_TEST_INPUT_STICK="800:176")
    # Late by 3 ticks only: the guest's resync begins long before the host,
    # finding the digests apart, would begin a state resync of its own.
    guest_env = dict(env, PSX_RB_TEST_LATE_INPUTS="800:3", PSX_RB_TEST_LOSE_CORRECTION="1")
    # The demo as its own game: a keyframe is a snapshot keyed by the game's
    # entry, which the product's own game does not know for the demo disc.
    os.makedirs(work, exist_ok=True)
    game = demo_game_config(os.path.join(work, "demo.toml"), os.path.join(os.path.dirname(disc), "demo.toml"))
    args = delay + ("--game", game)
    h, g, ho, go = rollback_pair_without_music(c, exe, rom, disc, work, None, host_env, guest_env, args)
    c(h == 0 and g == 0, "both players ran to their end (status %s, %s)" % (h, g), ho[-1500:] + go[-1500:])
    held = re.search(r"^kestralon: rb TEST late input t=(\d+) slot=0 held back$", go, re.M)
    c(held is not None, "the guest ran the host's first input change after tick 800 on its guess")
    if not held:
        return
    lost = re.search(r"kestralon: rb deferred rewind LOST t=(\d+) slot=0 ", go)
    c(lost is not None and 0 <= int(lost.group(1)) - int(held.group(1)) <= 8,
      "its correction (or that of a tick guessed on from it) is out of every replay's reach (%s)" % (
          lost.group(0) if lost else None),
      "\n".join(l for l in go.splitlines() if "rb wire" in l or "deferred" in l)[-2000:])
    if not lost:
        return
    t = int(lost.group(1))
    c("kestralon: rb deferred rewind t=%d slot=0 \u2014 resync from seat 0's state" % t in go,
      "the guest, seat 1, resyncs from seat 0's state", go[-3000:])
    begin = re.search(r"^kestralon: rb begin epoch=(\d+) mismatch=\d+ load=(\d+) .*media_kf=1", go[go.find(
        "resync from seat 0's state"):], re.M)
    c(begin is not None and int(begin.group(1)) & 7 == 1,
      "the guest leads the resync episode, a keyframe one (%s)" % (begin.group(0) if begin else None),
      "\n".join(l for l in go.splitlines() if "rb begin" in l or "media" in l.lower())[-2000:])
    if not begin:
        return
    epoch, load = begin.group(1), int(begin.group(2))
    c(re.search(r"^kestralon: rb follow epoch=%s .*media_kf=1" % epoch, ho, re.M) is not None,
      "the host follows it as a keyframe episode",
      "\n".join(l for l in ho.splitlines() if "rb follow" in l or "media" in l.lower())[-2000:])
    c(("kestralon: rb commit epoch=%s " % epoch) in ho and ("kestralon: rb commit epoch=%s " % epoch) in go,
      "both commit it")
    c("seat 0 ran a wrong input" not in ho + go, "neither player ends the match")
    # The guest's own run of the ticks from the guess to the keyframe stands
    # apart (nothing replays them: the keyframe replaces them); every other
    # digest that stood is equal.
    def stood(out):
        ticks = {}
        for line in live_digests(out):
            tick = int(line.split("sim=")[1].split()[0])
            ticks[tick] = line
        return ticks
    hd, gd = stood(ho), stood(go)
    common = sorted(t2 for t2 in set(hd) & set(gd) if not int(held.group(1)) <= t2 <= load)
    common = [t2 for t2 in common if t2 + 64 <= common[-1]] if common else []
    differ = [t2 for t2 in common if hd[t2] != gd[t2]]
    c(len(common) >= 20 and any(t2 > load for t2 in common) and not differ,
      "every digest that stood, but the guest's own run from tick %d to the keyframe at %d, is equal (%d ticks, "
      "through %d)" % (int(held.group(1)), load, len(common), common[-1] if common else -1),
      "\n".join("tick %d:\n  host %s\n  guest %s" % (t2, hd[t2], gd[t2]) for t2 in differ[:3]))


CHECKS = {"alone": alone, "lockstep": lockstep, "impaired": impaired, "netns": netns, "window": window, "leave": leave,
          "refusals": refusals, "cards": cards, "states": states, "diag": diag, "selfcheck": selfcheck,
          "rollback": rollback, "rollback_netns": rollback_netns, "rollback_lockstep": rollback_lockstep,
          "rollback_late": rollback_late, "rollback_window": rollback_window, "rollback_long": rollback_long,
          "rollback_long_netns": rollback_long_netns, "rollback_both": rollback_both,
          "rollback_both_netns": rollback_both_netns,
          "promote_gate": promote_gate, "tip_hold": tip_hold, "tip_hold_soak": tip_hold_soak,
          "content_mismatch": content_mismatch, "resync_seat1": resync_seat1}


# --- split -----------------------------------------------------------------------------------

def window_shot(c, p, name):
    """The picture the player's presenter shows next (its window), or None."""
    seq = p.ok("present_shot_seq")["seq"]
    p.ok("present_shot", path=name)
    deadline = time.time() + 30
    st = p.ok("present_shot_seq")
    while st["seq"] == seq and time.time() < deadline:
        time.sleep(0.02)
        st = p.ok("present_shot_seq")
    wrote = st["seq"] == seq + 1 and st["wrote"] == 1
    c(wrote, "the presenter wrote %s (%s)" % (name, st))
    return os.path.join(p.data, name) if wrote else None


def demo_game_config(path, game, extra=()):
    """The demo as a game of its own (demo.toml: its entry known, so save
    states and keyframes have their keys), interpreted (no overlay cache),
    with `extra` lines after it."""
    import tomllib
    with open(game, "rb") as f:
        doc = tomllib.load(f)
    doc["runtime"] = {k: v for k, v in doc["runtime"].items() if k not in ("overlay_cache", "overlay_backend")}
    lines = []
    for name in ("game", "recompiler", "runtime"):
        lines += ["[%s]" % name] + ["%s = %s" % (k, json.dumps(v)) for k, v in doc[name].items()] + [""]
    with open(path, "w") as f:
        f.write("\n".join(lines + list(extra)))
    return path


def split_game_config(path, game):
    """The demo's game configuration at 16:9 in a
    1280-wide window, drawn native-wide, each player seeing their own half
    of a split screen ([netplay] local_viewport = "vertical_split"), widened
    to 16:9 (local_viewport_aspect: the session start turns the local view
    on for it)."""
    return demo_game_config(path, game, [
        "[video]", 'aspect_ratio = "16:9"', "window_width = 1280", "",
        "[widescreen]", "gte_game_mode = true", "native_wide = true", "nw_backdrop = true", "",
        "[netplay]", 'local_viewport = "vertical_split"', 'local_viewport_aspect = "16:9"', ""])


def split_window_facts(c, shot, who, warm):
    """One player's window: 1280 x 720, its own half's backdrop (warm for
    the left half, cool for the right) out to every edge (widened, no bars),
    the half's cube in the middle with its own proportions (not stretched),
    and no divider column."""
    w, h, rows = decode_png(shot)
    c((w, h) == (1280, 720), "%s: the window is 1280 x 720 (%d x %d)" % (who, w, h))
    if (w, h) != (1280, 720):
        return
    backdrop = rows[h - 8][8]
    is_warm = backdrop[0] > backdrop[2] + 32
    c(is_warm == warm and backdrop[1] < 64,
      "%s: the backdrop is the %s half's %s" % (who, "left" if warm else "right", backdrop))
    edges = [rows[y][x] for y in (8, h // 2, h - 8) for x in (2, w - 3)]
    c(all(p == backdrop for p in edges), "%s: the half is widened to the window's edges %s" % (who, edges))
    bright = [(x, y) for y in range(100, 620, 4) for x in range(0, w, 4) if min(rows[y][x]) > 0x60]
    xs, ys = [x for x, _ in bright], [y for _, y in bright]
    c(bool(bright), "%s: the cube is shown" % who)
    if bright:
        cx, wide, high = (min(xs) + max(xs)) / 2, max(xs) - min(xs), max(ys) - min(ys)
        c(abs(cx - w / 2) < 80 and 0.6 < wide / max(high, 1) < 1.6,
          "%s: the cube in the middle (centre x %d) with its own proportions (%d x %d)" % (who, cx, wide, high))
    # (The 426-column picture is 1278 pixels wide, centred: one column of
    # the window is left on either side.)
    dark = [x for x in range(4, w - 4) if all(max(rows[y][x]) < 16 for y in range(100, 620, 20))]
    c(not dark, "%s: no divider column in the window (%s)" % (who, dark[:8]))


GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")


def split_golden(c, shot, who, golden, work):
    """The window equals its golden picture pixel for pixel (the split
    picture does not move while no pad but Square is pressed, so the moment
    of the shot does not matter). KESTRALON_SPLIT_UPDATE=1 keeps the shot as
    the new golden instead."""
    ae = golden_or_keep(shot, golden, os.path.join(work, "golden_diff.png"),
                        os.environ.get("KESTRALON_SPLIT_UPDATE") == "1")
    if ae is not None:
        c(ae == "0", "%s: the window equals %s (%s pixels differ)" % (who, os.path.basename(golden), ae))


def split(c, exe, rom, disc, work, renderer="software"):
    x, display = start_x("1920x1080x24")
    if not x:
        print("SKIP: no private X server (Xvfb)")
        return SKIP
    try:
        os.makedirs(work, exist_ok=True)
        cfg = split_game_config(os.path.join(work, "split.toml"), os.path.join(os.path.dirname(disc), "demo.toml"))
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_NET_LIVENESS_MS": "60000",
               "PSX_NET_ADMIT_STALL_MS": "120000"}
        # No scripted pads: their Square would switch the picture at random.
        host, guest = pair(exe, rom, disc, work, host_env=env, guest_env=env,
                           host_args=("--game", cfg), guest_args=("--game", cfg), window="--windowed",
                           renderer=renderer)
        with host, guest:
            host.wait()
            guest.wait()
            # Both players hold Square from a common tick: the demo switches
            # to its split screen once (a held button, or both pads at once,
            # switch it once).
            tick = pause_both(host, guest, 480)
            for p in (host, guest):
                p.ok("set_input", port=1, buttons="%04X" % pressed(PAD_SQUARE))
            for p in (host, guest):
                p.resume()
            run_frames((host, guest), 60)
            tick = pause_both(host, guest, host.frame() + 60)
            shots = [window_shot(c, p, "split_%s.png" % who) for p, who in ((host, "host"), (guest, "guest"))]
            # KESTRALON_SPLIT_SHOTS=DIR keeps the two windows' pictures.
            keep = os.environ.get("KESTRALON_SPLIT_SHOTS")
            if keep:
                for s in shots:
                    if s:
                        shutil.copy(s, keep)
            for shot, who, warm, port in zip(shots, ("port 1 (host)", "port 2 (guest)"), (True, False), (1, 2)):
                if shot:
                    split_window_facts(c, shot, who, warm)
                    split_golden(c, shot, who, os.path.join(
                        GOLDEN_DIR, "demo_netplay_split%s_port%d.png" % ("" if renderer == "software" else "_" + renderer,
                                                                       port)), work)
            host.quit()
            guest.quit()
    finally:
        x.terminate()
        x.wait()
    return None


CHECKS["split"] = split
CHECKS["split_opengl"] = lambda c, exe, rom, disc, work: split(c, exe, rom, disc, work, renderer="opengl")
# The screen of each check that opens windows (its X server is started
# before the check enters its private network namespace).
X_SCREENS = {"window": "1280x1024x24", "rollback_window": "1280x1024x24", "split": "1920x1080x24", "split_opengl": "1920x1080x24"}

def main(argv):
    if len(argv) != 5 or argv[1] not in CHECKS:
        print(__doc__)
        return 2
    # A check with windows gets its X server outside the namespace.
    status = in_private_net(argv, screen=X_SCREENS.get(argv[1]))
    if status is not None:
        return status
    # The players' logs in the work folder: KESTRALON_KEEP_WORK keeps them.
    return run_check("kestralon_netplay_", lambda c, work: CHECKS[argv[1]](c, *argv[2:], work), errors=(RunFailed,),
                     keep_failed=False)

if __name__ == "__main__":
    sys.exit(main(sys.argv))
