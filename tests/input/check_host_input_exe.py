#!/usr/bin/env python3
"""Host input in the real program: keys pushed over the debug port reach the
guest's pad as if typed.

usage: check_host_input_exe.py EXE ROM PORT

Runs EXE (the test flavour of the program) windowed on ROM (the guest that
polls pad 1 every frame, tests/guest/sio/sio_card.c built with PAD_FOREVER)
on a private X server, with the debug server on 127.0.0.1:PORT and seat 1 on
the keyboard. Once the window has the input focus:
  - host_key X down: the guest's pad word becomes 0xBFFF within a poll or two;
  - host_key X up: 0xFFFF again;
  - set_input 0xFFEF (a debug override): 0xFFEF.
Exits 77 (skipped) when Xvfb or xdotool is missing.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from ktest_util import start_x, windows_of  # noqa: E402

SKIP = 77
REPORT = 0x80080000
REPORT_LEN = 52  # struct report of the guest


def log(msg):
    print(msg, flush=True)


def ask(port, obj, timeout=5.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall((json.dumps(obj) + "\n").encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data.decode())


def report(port):
    r = ask(port, {"cmd": "read_ram", "id": 1, "addr": "0x%08X" % REPORT, "len": REPORT_LEN})
    raw = bytes.fromhex(r["hex"])
    word = lambda i: int.from_bytes(raw[i * 4:i * 4 + 4], "little")
    reply = raw[40:52]
    return {
        "magic": word(0),
        "card_stage": word(1),
        "pad_polls": word(7),
        "pad_ok": word(8),
        "pad_len": word(9),
        # FF, ID, 5A, buttons low, buttons high
        "buttons": reply[3] | (reply[4] << 8),
    }




def wait_for(pred, seconds, what, interval=0.05):
    deadline = time.time() + seconds
    last = None
    while time.time() < deadline:
        last = pred()
        if last:
            return last
        time.sleep(interval)
    raise RuntimeError("timed out waiting for " + what)


def main():
    exe, rom, port = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            log("SKIP: %s is not installed" % tool)
            return SKIP
    x, display = start_x("1024x768x24")
    if not x:
        log("SKIP: no private X server")
        return SKIP
    work = tempfile.mkdtemp(prefix="kestralon_hostin_")
    proc = None
    try:
        env = dict(os.environ, DISPLAY=display, PSX_DEBUG_SERVER="1")
        env.pop("SDL_VIDEODRIVER", None)
        args = [exe, "--no-launcher", "--windowed", "--renderer", "software", "--bios", rom, "--data-dir", work,
                "--debug-port", str(port), "--set", "controller.p1_device=keyboard"]
        out = open(os.path.join(work, "out.txt"), "wb")
        proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env, cwd=work)

        def listening():
            with open(os.path.join(work, "out.txt"), "rb") as f:
                return b"debug server LISTENING" in f.read()

        try:
            wait_for(lambda: listening() or proc.poll() is not None, 30, "the debug server")
        except RuntimeError:
            pass
        if proc.poll() is not None or not listening():
            log("FAIL: the program did not start its debug server:\n" +
                open(os.path.join(work, "out.txt"), errors="replace").read()[-3000:])
            return 1

        # The guest runs its card test, then polls the pad every frame.
        wait_for(lambda: (lambda r: r["magic"] == 0x314F4953 and r["card_stage"] == 7 and r["pad_ok"] > 2)(
            report(port)), 30, "the guest polling its pad")

        # Give the window the keyboard focus (no window manager here).
        xenv = dict(os.environ, DISPLAY=display)
        wid = wait_for(lambda: windows_of(proc.pid, display, visible_only=True), 20, "the game window")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=xenv, check=True, timeout=20)

        failures = []

        def check(cond, what):
            log(("ok   " if cond else "FAIL ") + what)
            if not cond:
                failures.append(what)

        def wait_word(value, what):
            # Looked at every few milliseconds, well within a frame, so the
            # polls counted are the guest's, not the wait between looks.
            return wait_for(lambda: (lambda r: r if r["buttons"] == value else None)(report(port)), 10, what,
                            interval=0.004)

        def word_becomes(value, what, act, undo):
            """`act` (a command; its reply is given back) makes the guest's pad
            word `value`: pushed in one frame, drained and sampled in it, read
            by the guest's next poll. A look of this test that comes late (its
            own process waiting on a loaded machine) only adds polls, so the
            fewest of up to three tries (`undo` puts the word back between
            them) is the program's."""
            first = None
            fewest = None
            for attempt in range(3):
                if attempt:
                    back, undo_value = undo
                    ask(port, back)
                    wait_word(undo_value, what + " (put back)")
                reply = ask(port, act)
                first = reply if first is None else first
                before = report(port)["pad_polls"]
                try:
                    r = wait_word(value, what)
                except RuntimeError:
                    check(False, "%s (last word 0x%04X)" % (what, report(port)["buttons"]))
                    return first
                polls = r["pad_polls"] - before
                fewest = polls if fewest is None else min(fewest, polls)
                if fewest <= 3:
                    break
            check(fewest <= 3, "%s after %d poll(s)" % (what, fewest))
            return first

        check(report(port)["buttons"] == 0xFFFF, "nothing pressed at first")
        # The focus reaches the program through its event queue; until then a
        # keyboard seat reads nothing. Retry the press until the word shows it.
        deadline = time.time() + 15
        while time.time() < deadline:
            ask(port, {"cmd": "host_key", "id": 2, "name": "X", "down": 1})
            time.sleep(0.2)
            if report(port)["buttons"] == 0xBFFF:
                break
            ask(port, {"cmd": "host_key", "id": 3, "name": "X", "down": 0})
        x_up = {"cmd": "host_key", "id": 4, "name": "X", "down": 0}
        x_down = {"cmd": "host_key", "id": 5, "name": "X", "down": 1}
        word_becomes(0xFFFF, "host_key X up: 0xFFFF", x_up, (x_down, 0xBFFF))
        r = word_becomes(0xBFFF, "host_key X down: 0xBFFF", x_down, (x_up, 0xFFFF))
        check(r.get("ok") is True, "host_key answers ok")
        word_becomes(0xFFFF, "host_key X up again: 0xFFFF", dict(x_up, id=6), (x_down, 0xBFFF))
        r = ask(port, {"cmd": "host_key", "id": 7, "name": "NoSuchKey", "down": 1})
        check(r.get("ok") is False, "an unknown key name answers ok false")

        set_ffef = {"cmd": "set_input", "id": 8, "buttons": "0xFFEF"}
        clear = {"cmd": "clear_input", "id": 9}
        r = word_becomes(0xFFEF, "set_input 0xFFEF: 0xFFEF", set_ffef, (clear, 0xFFFF))
        check(r.get("ok") is True, "set_input answers ok")
        word_becomes(0xFFFF, "clear_input: 0xFFFF", clear, (set_ffef, 0xFFEF))

        r = ask(port, {"cmd": "debug_key", "id": 10, "key": 5})
        check(r == {"id": 10, "ok": False, "state": "unavailable (debug tools not built)"}, "debug_key 5")

        ask(port, {"cmd": "quit", "id": 11})
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            check(False, "quit ends the program")
        if failures:
            log("FAILED: " + "; ".join(failures))
            log(open(os.path.join(work, "out.txt"), errors="replace").read()[-3000:])
            return 1
        return 0
    except Exception as e:  # a timeout or a broken reply
        log("FAIL: %s" % e)
        if os.path.exists(os.path.join(work, "out.txt")):
            log(open(os.path.join(work, "out.txt"), errors="replace").read()[-3000:])
        return 1
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        x.terminate()
        x.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
