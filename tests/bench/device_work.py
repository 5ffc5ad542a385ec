#!/usr/bin/env python3
"""Device work per emulated frame, counted: the demo disc headless (the
interpreted run, as `bench_demo`'s real-time line runs it) under callgrind for
SHORT and for LONG frames, the main thread's host instructions split between
guest code execution and everything else, and the second part's difference
over the LONG - SHORT frames between them (start-up and boot fall out).

Guest code execution is what the CPU model does instruction by instruction:
the interpreter, the GTE and the overlay loader (src/exec), the compiled
libraries, the test BIOS back end's dispatch loop, and the CPU's side of the
core (its loads and stores through the memory bus, the instruction cache,
interrupt checks and deliveries, traps and the BIOS dispatch). Everything else
on the main thread is device work: the device service and its deadlines, the
I/O registers and the devices' catch-up for them, DMA, GP0 and the drawing,
MDEC, CD-ROM, SPU, the serial port, the host frame. Code inlined from a header
or a library counts where the function that holds it is defined (by the name
callgrind gives it); a function seen nowhere else counts as device work.

    device_work.py --exe EXE --rom ROM --disc DISC [--short 60] [--long 660]
                   [--work DIR] [--top N]
    device_work.py --profiles SHORT.cg LONG.cg [--short 60] [--long 660] [--top N]

Prints `device_minstr_per_frame=X` and `guest_minstr_per_frame=Y` (millions of
host instructions a frame), and with --top the N largest entries of the
device work over the counted frames.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Where the CPU model's own work lives: these files are guest code execution.
# callgrind_annotate names a file relative to the folder it runs in when the
# file lies below it: run from the source tree (as make bench runs), the
# names begin with "src/".
GUEST_FILES = re.compile(
    r"(?:^|/)(?:src/exec/|tests/support/test_bios|src/core/(?:memory\.cpp|memory_timed_loads\.cpp|memory_dirty_ram\.cpp|"
    r"interrupts_delivery\.cpp|psx_icache\.cpp|traps[a-z_]*\.cpp|psx_bios_[a-z_]*\.cpp|psx_fiber\.cpp|"
    r"cpu_state\.cpp|psx_idle_skip\.cpp|load_accel\.cpp|memory_kernel_bless\.cpp))")
LINE = re.compile(r"^\s*([\d,]+)\s+(.*)$")


def run_callgrind(exe, rom, disc, frames, work):
    """A callgrind run of `frames` frames; the main thread's profile file."""
    out = os.path.join(work, "cg%d" % frames)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    env = dict(os.environ, PSX_EXIT_AFTER_FRAMES=str(frames))
    cmd = ["valgrind", "--tool=callgrind", "--separate-threads=yes",
           "--callgrind-out-file=" + os.path.join(out, "cg.out"), exe, "--headless", "--no-launcher",
           "--bios", rom, "--disc", disc, "--data-dir", os.path.join(out, "data")]
    with open(os.path.join(out, "out.txt"), "w") as log:
        r = subprocess.run(cmd, cwd=out, stdout=log, stderr=subprocess.STDOUT, env=env)
    if r.returncode != 0:
        raise SystemExit("device_work: the run of %d frames ended with %d" % (frames, r.returncode))
    main = os.path.join(out, "cg.out-01")
    if not os.path.exists(main):
        raise SystemExit("device_work: no profile of the main thread (%s)" % main)
    return main


def entries(profile):
    """(count, file, function, object) of every function of the profile."""
    text = subprocess.run(["callgrind_annotate", "--threshold=100", "--auto=no", "--show-percs=no", profile],
                          capture_output=True, text=True, check=True).stdout
    out = []
    for line in text.splitlines():
        m = LINE.match(line)
        if not m or m.group(2).startswith("PROGRAM TOTALS"):
            continue
        rest = m.group(2)
        obj = ""
        if rest.endswith("]") and " [" in rest:
            rest, obj = rest[:rest.rfind(" [")], rest[rest.rfind(" [") + 2:-1]
        path, _, func = rest.partition(":")
        out.append((int(m.group(1).replace(",", "")), path, func.split(" [clone")[0].split("'")[0], obj))
    return out


def split(profile):
    """Guest and device instructions of a profile, and the device entries."""
    rows = entries(profile)
    # A function's own source file, where callgrind names one.
    home = {}
    for _, path, func, _ in rows:
        if path.endswith((".cpp", ".c")):
            home.setdefault(func, path)
    guest = device = 0
    parts = collections.Counter()
    for n, path, func, obj in rows:
        where = path if path.endswith((".cpp", ".c")) else home.get(func, path)
        if GUEST_FILES.search(where) or ("/cache/" in obj and obj.endswith(".so")):
            guest += n
        else:
            device += n
            parts["%s:%s" % (os.path.basename(where), func[:90])] += n
    return guest, device, parts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe")
    ap.add_argument("--rom")
    ap.add_argument("--disc")
    ap.add_argument("--profiles", nargs=2, help="the main threads' profiles of two runs already made")
    ap.add_argument("--short", type=int, default=60)
    ap.add_argument("--long", type=int, default=660)
    ap.add_argument("--work")
    ap.add_argument("--top", type=int, default=0)
    a = ap.parse_args()
    if shutil.which("callgrind_annotate") is None or (not a.profiles and shutil.which("valgrind") is None):
        raise SystemExit("device_work: valgrind is not installed")
    if a.profiles:
        (g1, d1, p1), (g2, d2, p2) = split(a.profiles[0]), split(a.profiles[1])
    else:
        if not (a.exe and a.rom and a.disc):
            ap.error("--exe, --rom and --disc are needed for the runs")
        work = a.work or tempfile.mkdtemp(prefix="kestralon_device_work_")
        try:
            g1, d1, p1 = split(run_callgrind(a.exe, a.rom, a.disc, a.short, work))
            g2, d2, p2 = split(run_callgrind(a.exe, a.rom, a.disc, a.long, work))
        finally:
            if not a.work:
                shutil.rmtree(work, ignore_errors=True)
    frames = a.long - a.short
    if g2 - g1 <= 0:
        # The interpreter runs every frame: none found means the file names
        # the profiles give are not the ones this split knows.
        raise SystemExit("device_work: no guest code execution found in the profiles")
    print("device_minstr_per_frame=%.3f" % ((d2 - d1) / frames / 1e6))
    print("guest_minstr_per_frame=%.3f" % ((g2 - g1) / frames / 1e6))
    if a.top:
        diff = collections.Counter({k: v - p1.get(k, 0) for k, v in p2.items()})
        for k, v in diff.most_common(a.top):
            print("%10.1f M  %s" % (v / 1e6, k))
    return 0


if __name__ == "__main__":
    sys.exit(main())
