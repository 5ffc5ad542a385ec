#!/usr/bin/env python3
"""An input route played over the real program's debug port.

usage: exe_debug_route.py TESTBIOS_EXE SIO_PAD_FOREVER_ROM

The guest polls pad 1 once per vertical blank and keeps the last answer in
its RAM report (tests/guest/sio/sio_card.c). A route of one 120-frame step of
0xFFBF (cross pressed), started a few frames ahead, shows in the report while
it runs and is gone after it ends; input_route_status follows it. Frames are
reached with pauses armed at exact frame numbers. Exits 77 (skipped) while the
program cannot run.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../demo"))
from check_demo import Checks  # noqa: E402
from demo_run import DemoRun, RunFailed  # noqa: E402

SKIP = 77
REPORT = 0x80080000
REPORT_LEN = 52


def jq_ask(c, run, filt, cmd, **keys):
    reply = run.ask(cmd, **keys)
    text = json.dumps(reply)
    ok = subprocess.run(["jq", "-e", filt], input=text, capture_output=True, text=True).returncode == 0
    c.check(ok, "%s %s: %s" % (cmd, keys, filt) if ok else "%s %s: %s FAILED on %s" % (cmd, keys, filt, text[:400]))
    return reply


def pad_word(run):
    raw = bytes.fromhex(run.ok("read_ram", addr="0x%08X" % REPORT, len=REPORT_LEN)["hex"])
    reply = raw[40:52]
    return reply[3] | (reply[4] << 8)


def main():
    exe, rom = sys.argv[1:3]
    if not all(os.path.exists(p) for p in (exe, rom)):
        print("skipped: the program or the guest is not built")
        return SKIP
    c = Checks()
    work = tempfile.mkdtemp(prefix="kestralon_route_")
    try:
        with DemoRun(exe, rom, None, work) as run:
            start = run.hold()
            run.pause_at(start + 30)
            c.check(pad_word(run) == 0xFFFF, "nothing pressed before the route (0x%04X)" % pad_word(run))
            at = start + 40
            jq_ask(c, run, '.ok and .steps==1', "input_route_append", frames=120, buttons=0xFFBF)
            jq_ask(c, run, '.error=="after_load must be 0 or 1 and cannot combine with at_frame"',
                   "input_route_start", after_load=1, at_frame=10)
            jq_ask(c, run, '.ok and .port==1 and .start_frame==%d and .waiting_for_load==false' % at,
                   "input_route_start", port=1, at_frame=at)
            run.pause_at(at - 2)
            c.check(pad_word(run) == 0xFFFF, "nothing pressed before the start frame")
            run.pause_at(at + 60)
            c.check(pad_word(run) == 0xFFBF, "the route's 0xFFBF in the guest's RAM report (0x%04X)" % pad_word(run))
            jq_ask(c, run, '.active==true and .index==0 and .remaining>0 and .remaining<=60', "input_route_status")
            run.pause_at(at + 140)
            c.check(pad_word(run) == 0xFFFF, "released after the 120 frames (0x%04X)" % pad_word(run))
            jq_ask(c, run, '.active==false and .index==1 and .steps==1', "input_route_status")
            run.quit()
    except RunFailed as e:
        c.check(False, str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
