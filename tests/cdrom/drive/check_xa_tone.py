#!/usr/bin/env python3
"""The drive's XA path end to end: each 1 kHz test disc is streamed with
ReadS in XA mode through the test harness, the frames it pushes to the SPU's
CD audio ring are kept, and sox must measure 1,000 +- 3 Hz on each channel.

  check_xa_tone.py CDROM_HARNESS XA_FIXTURE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile


def measure(raw, channel):
    r = subprocess.run(["sox", "-t", "raw", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L",
                        raw, "-n", "remix", str(channel), "stat"], stderr=subprocess.PIPE, text=True, check=True)
    m = re.search(r"Rough\s+frequency:\s+(\d+)", r.stderr)
    if not m:
        raise SystemExit("no frequency in sox stat:\n" + r.stderr)
    return int(m.group(1))


def main():
    harness, fixtures = sys.argv[1], sys.argv[2]
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("stereo", "mono"):
            out = os.path.join(tmp, name + ".raw")
            r = subprocess.run([harness, "--disc", os.path.join(fixtures, name + ".cue"), "--audio", out,
                                "--auto-ack", "cmd 0e c0", "cmd 02 00 02 00", "cmd 1b", "run 40000000"],
                               stdout=subprocess.PIPE, text=True, check=True)
            if os.path.getsize(out) == 0:
                print(r.stdout)
                raise SystemExit("%s: nothing was pushed" % name)
            for channel in (1, 2):
                hz = measure(out, channel)
                ok = abs(hz - 1000) <= 3
                failed |= not ok
                print("%s channel %d: %d Hz %s" % (name, channel, hz, "ok" if ok else "WRONG"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
