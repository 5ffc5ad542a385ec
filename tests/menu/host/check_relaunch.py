#!/usr/bin/env python3
"""A relaunch from the in-game menu without a known disc path re-executes the
program with its own arguments plus "--no-launcher" alone.

usage: check_relaunch.py PROBE

Runs PROBE (tests/menu/host/relaunch_probe.cpp) under strace -f -e
trace=execve and checks the second execve's argument vector. Exits 77
(skipped) when strace is missing or cannot trace here.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def main():
    probe = os.path.abspath(sys.argv[1])
    if not shutil.which("strace"):
        print("SKIP: strace is not installed")
        return 77
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "trace.txt")
        env = dict(os.environ, PSX_LOAD_SLOT="3", PSX_REPLAY_FILE="x.psxrpl")
        r = subprocess.run(["strace", "-f", "-s", "256", "-e", "trace=execve", "-o", log, probe, "--keep"],
                           capture_output=True, text=True, env=env, timeout=60)
        trace = open(log).read() if os.path.exists(log) else ""
        if "PTRACE_TRACEME" in r.stderr or "Operation not permitted" in r.stderr:
            print("SKIP: cannot trace here: " + r.stderr)
            return 77
        calls = re.findall(r'execve\("([^"]*)", \[(.*?)\]', trace)
        print(trace)
        print(r.stdout)
        ok = True
        if r.returncode != 0:
            print("FAIL: the probe ended with %d" % r.returncode)
            ok = False
        if len(calls) != 2:
            print("FAIL: %d execve calls, expected 2" % len(calls))
            return 1
        args = re.findall(r'"((?:[^"\\]|\\.)*)"', calls[1][1])
        if args[1:] != ["--keep", "--no-launcher"]:
            print("FAIL: relaunched with %r" % args)
            ok = False
        if os.path.realpath(calls[1][0]) != os.path.realpath(probe):
            print("FAIL: relaunched %s, not the program itself" % calls[1][0])
            ok = False
        if "relaunched with 2 argument(s)" not in r.stdout:
            print("FAIL: the relaunched program did not run")
            ok = False
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
