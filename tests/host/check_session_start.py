#!/usr/bin/env python3
"""How a session of the product flavour starts, seen from outside (headless
demo runs over the debug port, and what they print):

  check_session_start.py EXE ROM DISC

  - the selected mods are committed once for the start (one runtime_commit
    entry of the launch timings, marked ok), after the overlay worker's join
    (each timed once, marked ok);
  - the product's configuration names an executable that is not beside the
    build, so the game's entry is the one the demo disc boots: the run says
    so, and the game is seen to start (the work that waits for the game's
    entry runs).

One line per fact; status 0 when all hold, 1 otherwise.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "demo"))
from check_demo import Checks, demo_work  # noqa: E402
from demo_run import DemoRun  # noqa: E402


def mods_once(c, exe, rom, disc):
    with demo_work(c) as work:
        with DemoRun(exe, rom, disc, work) as run:
            timings = run.ask("host_launch_timings")
            run.hold()
            run.pause_at(120)
            started = run.ask("turbo_loads").get("game_started")
            out = run.output()
            run.quit()
        entries = timings.get("entries", [])
        commits = [e for e in entries if e["stage"] == "runtime_commit"]
        c.check(len(commits) == 1 and commits[0]["ok"] == 1,
                "the selected mods are committed once for the start (%s)" % commits)
        worker = [e for e in entries if e["stage"] in ("overlay_worker", "overlay_join")]
        c.check(sorted((e["stage"], e["ok"], e["package"], e["feature"]) for e in worker) ==
                [("overlay_join", 1, "", ""), ("overlay_worker", 1, "", "")],
                "the overlay worker and its join are timed once each, without labels, marked ok (%s)" % worker)
        join = next((e for e in worker if e["stage"] == "overlay_join"), None)
        c.check(join is not None and commits and join["seq"] < commits[0]["seq"],
                "the worker is joined before the mods are committed")
        c.check("kestralon: the disc boots DEMO.EXE at 0x80100000, not the configured entry 0x80010000: "
                "the game starts there" in out,
                "the game's entry is the one the disc boots, and the run says so")
        c.check(started == 1, "the game is seen to start (game_started %s)" % started)


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    exe, rom, disc = (os.path.abspath(a) for a in argv[1:4])
    c = Checks()
    mods_once(c, exe, rom, disc)
    print("%d check(s) failed" % len(c.failures) if c.failures else "all checks hold")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
