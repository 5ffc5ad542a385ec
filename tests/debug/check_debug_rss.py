#!/usr/bin/env python3
"""Peak memory of the demo disc's run with the debug server: listening and
untouched, or with the read and cycle watches armed from the start, the run
keeps its maximum resident set within 32 MiB of the run without the server.

usage: check_debug_rss.py EXE ROM CUE PORT

Each run plays 600 frames headless under /usr/bin/time -v with the display
ring off (PSX_DISPLAY_RING=0). Exits 77 (skipped) while the program cannot
run the demo.
"""
import os
import re
import subprocess
import sys
import tempfile

SKIP = 77
LIMIT_KIB = 32 * 1024


def peak_kib(exe, rom, cue, port, extra_env):
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, PSX_EXIT_AFTER_FRAMES="600", PSX_DISPLAY_RING="0", **extra_env)
        env.pop("PSX_DEBUG_SERVER", None)
        env.update(extra_env)
        r = subprocess.run(["/usr/bin/time", "-v", exe, "--no-launcher", "--headless", "--bios", rom, "--disc", cue,
                            "--data-dir", data, "--debug-port", port], capture_output=True, text=True, env=env, cwd=data, timeout=600)
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
        if not m or "PSX_EXIT_AFTER_FRAMES reached" not in r.stdout:
            return None, r.stdout[-2000:] + r.stderr[-2000:]
        return int(m.group(1)), r.stdout


def main():
    exe, rom, cue, port = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    if not (os.path.exists(exe) and os.path.exists(cue)):
        print("skipped: no demo build")
        return SKIP
    base, why = peak_kib(exe, rom, cue, port, {"PSX_DEBUG_SERVER": "0"})
    if base is None:
        print(why)
        print("skipped: the demo did not run 600 frames")
        return SKIP
    if "debug server LISTENING" in why:
        print("FAIL the run without the server listened")
        return 1
    print("without the server: %d KiB" % base)
    failed = 0
    # Each run with its environment and the lines its start must print.
    runs = [
        ("listening, untouched", {"PSX_DEBUG_SERVER": "1"}, ["debug server LISTENING"]),
        ("read and cycle watches armed", {"PSX_DEBUG_SERVER": "1", "PSX_READ_WATCH": "0x10000,0x10100",
                                          "PSX_CYC_WATCH": "0x80010000", "PSX_CYC_WATCH_N": "1024",
                                          "PSX_RECORD_FRAME": "300"},
         ["debug server LISTENING", "kestralon: cyc_watch armed from boot pc=0x80010000 end=0x00000000 n=1024"]),
    ]
    for name, env, lines in runs:
        env = dict(env)
        kib, out = peak_kib(exe, rom, cue, port, env)
        if kib is None:
            print(out)
            print("FAIL %s: the run did not end after 600 frames" % name)
            failed += 1
            continue
        missing = [line for line in lines if line not in out]
        if missing:
            print("FAIL %s: the start did not print %s" % (name, missing))
            failed += 1
            continue
        ok = kib - base <= LIMIT_KIB
        print("%s %s: %d KiB (%+d KiB, limit +%d)" % ("ok  " if ok else "FAIL", name, kib, kib - base, LIMIT_KIB))
        failed += 0 if ok else 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
