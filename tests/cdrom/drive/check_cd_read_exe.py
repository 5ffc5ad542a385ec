#!/usr/bin/env python3
"""Runs the CD-reading guest in the real program with its test disc.

usage: check_cd_read_exe.py EXE ROM DISC...

For every disc image (the cue sheet and the CHD of the same disc), starts
`EXE --headless --no-launcher --bios ROM --disc DISC` in a private folder.
The guest reads READ300K.BIN through the drive's registers (its own
interrupt handler, DMA channel 3 per sector) and ends with BREAK code 1 when
the CRC-32 of what it read is the one made with the file.
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    exe, rom, discs = sys.argv[1], sys.argv[2], sys.argv[3:]
    failed = False
    for disc in discs:
        with tempfile.TemporaryDirectory(prefix="kestralon-cdread-") as work:
            env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
            run = subprocess.run([exe, "--headless", "--no-launcher", "--bios", rom, "--disc", disc,
                                  "--data-dir", os.path.join(work, "data")],
                                 cwd=work, env=env, capture_output=True, text=True, timeout=240)
            crash = os.path.join(work, "psx_crash.txt")
            text = open(crash).read() if os.path.exists(crash) else ""
            m = re.search(r"code=0x([0-9A-F]{5})", text)
            ok = run.returncode == 1 and m and int(m.group(1), 16) == 1
            print("%s: %s" % (os.path.basename(disc), "passed" if ok else "FAILED"))
            if not ok:
                failed = True
                print("status %d, %r\n%s\n%s" % (run.returncode, text, run.stdout[-3000:], run.stderr[-3000:]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
