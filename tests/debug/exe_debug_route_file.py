#!/usr/bin/env python3
"""Route files preloaded by the real program (PSX_DEBUG_INPUT_ROUTE_FILE).

usage: exe_debug_route_file.py TESTBIOS_EXE SIO_PAD_FOREVER_ROM

The guest polls pad 1 once per vertical blank (tests/guest/sio/sio_card.c).
Route files are written with Python's struct. Checked: a PSXRTI2 route's
preload line and its refusal beside an input-update clock; an observed
PSXRTI1 run with the instruction histogram over frames 10..17 (eight tables
read by csv, "10,18" refused); the input-update audit with a gate word that is
always open (the route plays to its end, exit 0) and one that never opens
(exit 4, "accepted-update replay failed: accepted-update watchdog"). Exits 77
(skipped) while the program cannot run.
"""
import csv
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../demo"))
from check_demo import Checks  # noqa: E402

SKIP = 77
# RAM offsets: the guest's report starts with its magic word (never 0 once
# it runs); the words after the report stay 0.
GATE_CLOSED = 0x80000
GATE_OPEN = 0x80100


def rti1(words):
    head = b"PSXRTI1\0" + struct.pack("<IIII", 1, 8, len(words), 0)
    return head + b"".join(struct.pack("<IHBB", i + 1, w, 0, 0) for i, w in enumerate(words))


def rti2(frames):
    head = b"PSXRTI2\0" + struct.pack("<IIII", 2, 12, len(frames), 0)
    return head + b"".join(struct.pack("<IH4BBB", i + 1, b, *axes, analog, 0)
                           for i, (b, axes, analog) in enumerate(frames))


def run(exe, rom, work, name, route, env, timeout=120):
    folder = os.path.join(work, name)
    os.makedirs(os.path.join(folder, "data"))
    path = os.path.join(folder, "route.rti")
    with open(path, "wb") as f:
        f.write(route)
    full = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    full.update(env, PSX_DEBUG_INPUT_ROUTE_FILE=path)
    args = [exe, "--headless", "--no-launcher", "--bios", rom, "--data-dir", os.path.join(folder, "data")]
    try:
        p = subprocess.run(args, env=full, cwd=folder, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return None, (e.stdout or b"").decode(errors="replace") + (e.stderr or b"").decode(errors="replace")
    return p.returncode, p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")


def main():
    exe, rom = (os.path.abspath(p) for p in sys.argv[1:3])
    if not all(os.path.exists(p) for p in (exe, rom)):
        print("skipped: the program or the guest is not built")
        return SKIP
    c = Checks()
    work = tempfile.mkdtemp(prefix="kestralon_route_file_")
    try:
        # A DualShock route: the preload line, then the refusal beside an
        # input-update clock.
        frames = [(0xFFFF, (128, 128, 128, 128), 0)] * 20 + [(0xFFBF, (0, 255, 128, 128), 0)] * 20 + \
                 [(0xFFFF, (128, 128, 128, 128), 0)] * 20
        code, out = run(exe, rom, work, "ds", rti2(frames), {"PSX_EXIT_AFTER_FRAMES": "90"})
        line = "input_route_preloaded: start_frame=0 frames=60 steps=3 format=PSXRTI2 physical_analog=neutral_only"
        c.check(line in out, "the PSXRTI2 preload line" + ("" if line in out else ":\n" + out[-2000:]))
        c.check(code == 0, "the DualShock route run ends at its frame limit (exit %s)" % code)
        code, out = run(exe, rom, work, "ds_clock", rti2(frames), {"PSX_INPUT_UPDATE_CLOCK": "0"})
        c.check(code == 2 and "input route rejected: DualShock does not admit input retiming" in out,
                "DualShock refused beside an update clock (exit %s)" % code)

        # The instruction histogram over frames 10..17 of an observed run.
        words = [0xFFFF] * 10 + [0xFFBF] * 10 + [0xFFFF] * 10
        cap = os.path.join(work, "h_capture")
        os.makedirs(cap)
        code, out = run(exe, rom, work, "hist", rti1(words),
                        {"PSX_INPUT_ROUTE_CAPTURE_DIR": cap, "PSX_INPUT_HISTOGRAM_RANGE": "10,17"})
        tables = sorted(os.path.basename(p) for p in glob.glob(os.path.join(cap, "instructions-*.tsv")))
        want = ["instructions-%06d.tsv" % f for f in range(10, 18)]
        c.check(code == 0 and tables == want, "eight histogram tables (exit %s): %s" % (code, tables or out[-1500:]))
        for name in tables:
            with open(os.path.join(cap, name), newline="") as f:
                rows = list(csv.reader(f, delimiter="\t"))
            ok = rows and rows[0][0].startswith("# retained=") and rows[1] == ["pc", "count"] and \
                all(len(r) == 2 and len(r[0]) == 8 and int(r[1]) > 0 for r in rows[2:])
            c.check(ok, "%s read by csv (%d rows)" % (name, len(rows)))
        os.makedirs(cap + "_wide")
        code, out = run(exe, rom, work, "hist_wide", rti1(words),
                        {"PSX_INPUT_ROUTE_CAPTURE_DIR": cap + "_wide", "PSX_INPUT_HISTOGRAM_RANGE": "10,18"})
        c.check(code == 2 and "prestart debug input route rejected" in out,
                "a nine-frame histogram range is refused (exit %s)" % code)

        # The input-update audit: the route begins with two neutral words.
        words = [0xFFFF, 0xFFFF] + [0xFFBF] * 5 + [0xFFFF] * 3
        clock = "0,0,0,0x%X,0,0,0,60,40,0,0,0"
        cap = os.path.join(work, "open_capture")
        os.makedirs(cap)
        code, out = run(exe, rom, work, "open", rti1(words),
                        {"PSX_INPUT_ROUTE_CAPTURE_DIR": cap, "PSX_INPUT_UPDATE_CLOCK": clock % GATE_OPEN})
        log = os.path.join(cap, "update-clock.jsonl")
        polls = open(log).read().splitlines() if os.path.exists(log) else []
        c.check(code == 0 and len(polls) >= len(words) and '"accepted":%d' % len(words) in polls[-1],
                "a gate open every frame plays the route to its end (exit %s, %d polls)\n%s" % (
                    code, len(polls), out[-1500:] if code else ""))
        cap = os.path.join(work, "closed_capture")
        os.makedirs(cap)
        code, out = run(exe, rom, work, "closed", rti1(words),
                        {"PSX_INPUT_ROUTE_CAPTURE_DIR": cap, "PSX_INPUT_UPDATE_CLOCK": clock % GATE_CLOSED})
        c.check(code == 4 and "accepted-update replay failed: accepted-update watchdog" in out,
                "a gate never open ends the run with exit 4 (exit %s)\n%s" % (code, out[-1500:] if code != 4 else ""))
        c.check(os.path.exists(os.path.join(cap, "update-failure-access.jsonl")), "the failure's write record")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
