#!/usr/bin/env python3
"""The drive's start-up switches in the real program: a value it does not
know, and a drive model whose clock tape this build never loads, end the run
with their one "[CDROM]" line and exit status 2 before the guest starts.

usage: check_model_switch_exit.py EXE ROM
"""
import os
import subprocess
import sys
import tempfile

CASES = [
    ({"PSX_CD_FIRMWARE_MODEL": "Default"}, "[CDROM] Unsupported PSX_CD_FIRMWARE_MODEL=Default\n"),
    ({"PSX_CD_DRIVE_MODEL": "refcore-2.4.2"}, "[CDROM] PSX_CD_DRIVE_MODEL needs the source clock tape\n"),
]


def main():
    exe, rom = sys.argv[1], sys.argv[2]
    failed = False
    for extra, line in CASES:
        with tempfile.TemporaryDirectory(prefix="kestralon-cdswitch-") as work:
            env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
            env.update(extra)
            run = subprocess.run([exe, "--headless", "--no-launcher", "--bios", rom,
                                  "--data-dir", os.path.join(work, "data")],
                                 cwd=work, env=env, capture_output=True, text=True, timeout=60)
            ok = run.returncode == 2 and line in run.stderr
            print("%s: status %d %s" % (extra, run.returncode, "ok" if ok else "WRONG"))
            if not ok:
                failed = True
                print(run.stderr[-2000:])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
