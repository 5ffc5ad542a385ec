#!/usr/bin/env python3
"""A long demo run whose resident memory must stay flat.

usage: memory-soak.py EXE ROM CUE [--minutes N] [--renderer R] [--limit-kib K]

Plays the demo disc in a window (on the current DISPLAY, SDL's dummy audio)
for N minutes of play (default 30: N x 60 x 59.94 frames, paced as a player
sees them), with the debug server listening so that the run's frame is
known, and with the fixed rings and tables in memory from the start
(PSX_RESIDENT_RINGS=1). Once a second it reads the process's resident set
(VmRSS). The first minute is the warm-up (caches, the compiled code, the pools fill); after it
the resident set may grow by at most K KiB (default 1024). Prints the figure
and PASS or FAIL; exits 1 on FAIL or when the run does not reach its end.

The overlay libraries a compile run publishes into the run's overlay cache
and the program then loads are code it runs for the rest of the run: their
mapped pages (read from /proc/PID/smaps, the mappings of files in that
folder) are counted apart and printed beside the growth, which is the rest
of the resident set. On a loaded machine the compile of the demo's code may
end well after the first minute.
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

FPS = 59.94


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def overlay_rss_kib(pid, folder):
    """The resident KiB of the mappings of files beneath `folder`."""
    total = 0
    inside = False
    prefix = folder.rstrip("/") + "/"
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = line.split(None, 1)[0]
                if head.endswith(":"):
                    if inside and head == "Rss:":
                        total += int(line.split()[1])
                    continue
                fields = line.split(None, 5)
                inside = len(fields) == 6 and fields[5].strip().startswith(prefix)
    except OSError:
        return None
    return total


def frame(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b'{"cmd":"frame","id":1}\n')
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        return json.loads(data.decode())["frame"]
    except (OSError, ValueError, KeyError):
        return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("exe")
    p.add_argument("rom")
    p.add_argument("cue")
    p.add_argument("--minutes", type=float, default=30.0)
    p.add_argument("--renderer", default="software")
    p.add_argument("--limit-kib", type=int, default=1024)
    a = p.parse_args(argv[1:])
    frames = int(a.minutes * 60 * FPS)
    warm = int(60 * FPS)
    work = tempfile.mkdtemp(prefix="kestralon_soak_")
    port = free_port()
    # The fixed rings and tables that fill as the program runs are in memory
    # from the start (PSX_RESIDENT_RINGS): growth after the first minute is
    # memory the program took and kept.
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", PSX_DEBUG_SERVER="1", PSX_RESIDENT_RINGS="1",
               PSX_EXIT_AFTER_FRAMES=str(frames))
    log_path = os.path.join(work, "run.log")
    with open(log_path, "wb") as log:
        proc = subprocess.Popen([os.path.abspath(a.exe), "--no-launcher", "--windowed", "--renderer", a.renderer,
                                 "--bios", os.path.abspath(a.rom), "--disc", os.path.abspath(a.cue),
                                 "--data-dir", os.path.join(work, "data"), "--debug-port", str(port)],
                                stdout=log, stderr=subprocess.STDOUT, env=env, cwd=work)
    cache = os.path.join(work, "data", "cache")
    at_warm = None
    peak_after = 0  # of the resident set without the overlay libraries
    last = None
    samples = 0
    end_by = time.time() + a.minutes * 60 * 3 + 600
    while proc.poll() is None and time.time() < end_by:
        time.sleep(1.0)
        f = frame(port)
        r = rss_kib(proc.pid)
        code = overlay_rss_kib(proc.pid, cache)
        if f is None or r is None or code is None:
            continue
        samples += 1
        last = (f, r, code)
        if f >= warm:
            if at_warm is None:
                at_warm = (f, r, code)
            peak_after = max(peak_after, r - code)
        if samples % 60 == 0:
            print("soak: frame %d, resident %d KiB" % (f, r), flush=True)
    if proc.poll() is None:
        proc.kill()
        proc.wait()
        print("soak: FAIL (the run did not end in time; log %s)" % log_path)
        return 1
    with open(log_path, errors="replace") as f:
        text = f.read()
    if "PSX_EXIT_AFTER_FRAMES reached" not in text or proc.returncode != 0:
        print(text[-3000:])
        print("soak: FAIL (the run did not reach frame %d, exit status %d; log %s)" % (frames, proc.returncode,
                                                                                     log_path))
        return 1
    if at_warm is None:
        print("soak: FAIL (no sample after the first minute; log %s)" % log_path)
        return 1
    growth = peak_after - (at_warm[1] - at_warm[2])
    ok = growth < a.limit_kib
    print("soak: %.1f minutes (%d frames, %s): resident %d KiB at frame %d (after the first minute, %d KiB of it "
          "overlay libraries), peak after it %d KiB without them, last %d KiB at frame %d (%d KiB overlay "
          "libraries): growth %d KiB (limit %d KiB), overlay libraries %+d KiB: %s" %
          (a.minutes, frames, a.renderer, at_warm[1], at_warm[0], at_warm[2], peak_after, last[1], last[0], last[2],
           growth, a.limit_kib, last[2] - at_warm[2], "PASS" if ok else "FAIL"))
    if ok:
        subprocess.run(["rm", "-rf", work])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
