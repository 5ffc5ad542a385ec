#!/usr/bin/env python3
"""The in-game menu over the debug port of a headless run.

usage: check_menu_headless_exe.py EXE ROM PORT

Runs EXE (the test flavour of the program) headless on ROM (our colour-bars
guest) with a disc roster of two fixture discs, and checks over the port:
  - host_pause on=1 stops the frame counter while the port still answers;
    on=0 lets frames advance again;
  - runtime_menu open -> open true (the run stands still in the menu's loop,
    which keeps answering); select n 0 -> ok false; select 2 and insert ->
    mounted 2, last_result 0, the menu closed;
  - menu_host answers JSON that jq parses, with the provider fields;
  - perf answers the cadence keys in their order.
Exits 77 (skipped) when jq is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import time

from menu_exe_util import Checks, Install, ask, ask_raw, log, reached, wait_for

PERF_KEYS = ["id", "ok", "valid", "measurement", "swaps", "span_ms", "fps", "mean_us", "p50_us", "p95_us",
             "p99_us", "max_us", "hitches"]
MENU_HOST_KEYS = ["id", "ok", "provider", "attached", "default_selection", "open", "paused", "pause_depth",
                  "ui_capture", "netplay", "internal_resolution", "fullscreen", "render_thread", "frame_generation",
                  "disc_count", "disc_mounted", "volume", "p1_deadzone", "p2_device", "p1_cross_scancode",
                  "p1_cross_button"]


def jq(text, program):
    r = subprocess.run(["jq", "-c", program], input=text, capture_output=True, text=True)
    return r.returncode, r.stdout.strip()


def main():
    exe, rom, port = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
    if not shutil.which("jq"):
        log("SKIP: jq is not installed")
        return 77
    fixtures = os.path.join(os.path.dirname(os.path.dirname(exe)), "fixtures", "disc", "basic")
    discs = [os.path.join(fixtures, "disc.cue"), os.path.join(fixtures, "iso_mode1.cue")]
    prog = Install(exe, discs)
    check = Checks()
    try:
        prog.start(["--headless", "--no-launcher", "--bios", rom, "--disc", discs[0], "--debug-port", str(port)],
                   dict(os.environ))
        if not prog.wait_listening():
            log("FAIL: no debug server:\n" + prog.output()[-3000:])
            return 1
        frame = lambda: ask(port, {"cmd": "frame", "id": 1})["frame"]
        wait_for(lambda: frame() > 5, 60, "frames")

        r = ask(port, {"cmd": "host_pause", "id": 2, "on": 1})
        check(r == {"id": 2, "ok": True, "depth": 1}, "host_pause on=1: depth 1 (%r)" % r)
        time.sleep(0.2)
        a = frame()
        time.sleep(0.5)
        b = frame()
        check(a == b, "paused: the frame stands at %d (then %d) while the port answers" % (a, b))
        r = ask(port, {"cmd": "host_pause", "id": 3, "on": 0})
        check(r.get("ok") is True and r.get("depth") == 0, "host_pause on=0: depth 0")
        check(reached(lambda: frame() > b + 3, seconds=20), "frames advance after on=0")

        r = ask(port, {"cmd": "runtime_menu", "id": 4, "op": "open"})
        check(r.get("ok") is True and r.get("open") is True, "runtime_menu open: open true (%r)" % r)
        time.sleep(0.2)  # the frame that answered ends before the menu's loop
        a = frame()
        time.sleep(0.4)
        check(frame() == a, "the guest stands still while the menu is open")
        r = ask(port, {"cmd": "runtime_menu", "id": 5, "op": "select", "n": 0})
        check(r.get("ok") is False and r.get("open") is True, "select n 0: ok false (%r)" % r)
        r = ask(port, {"cmd": "runtime_menu", "id": 6, "op": "nonsense"})
        check(r.get("ok") is False and r.get("open") is True, "an unknown op: ok false, state reported")
        r = ask(port, {"cmd": "runtime_menu", "id": 7, "op": "select", "n": 2})
        check(r.get("ok") is True and r.get("selected") == 2, "select 2 (%r)" % r)
        r = ask(port, {"cmd": "runtime_menu", "id": 8, "op": "insert"})
        check(r.get("ok") is True and r.get("mounted") == 2 and r.get("last_result") == 0 and
              r.get("open") is False, "insert: mounted 2, last_result 0, closed (%r)" % r)
        check(reached(lambda: frame() > a + 3, seconds=20), "frames advance after the menu closed")

        raw = ask_raw(port, {"cmd": "menu_host", "id": 9})
        status, keys = jq(raw, "keys_unsorted")
        check(status == 0 and json.loads(keys) == MENU_HOST_KEYS, "menu_host parses with jq, keys in order: " + keys)
        status, fields = jq(raw, "{attached, disc_count, disc_mounted, pause_depth}")
        check(json.loads(fields) == {"attached": 0, "disc_count": 2, "disc_mounted": 2, "pause_depth": 0},
              "menu_host: no provider headless, two discs, disc 2 mounted (%s)" % fields)

        raw = ask_raw(port, {"cmd": "perf", "id": 10})
        status, keys = jq(raw, "keys_unsorted")
        check(status == 0 and json.loads(keys) == PERF_KEYS, "perf keys in order: " + keys)
        status, measurement = jq(raw, ".measurement")
        check(measurement == '"host_api_completion"', "perf measurement")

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


if __name__ == "__main__":
    sys.exit(main())
