#!/usr/bin/env python3
"""Every way a player or the system ends the program, on a loaded machine, in
the product flavour on a private X server (1920 x 1080):

  check_exits.py EXE ROM DISC FMV_ZIP WORK [REPEAT] [JOBS] [BUSY]

The demo in a window drawn by each renderer (software, OpenGL, Vulkan; the HD
movie frames of FMV_ZIP on, whose workers run beside OpenGL), and the
launcher in front of it, are ended by the window's close button (the window
manager's WM_DELETE_WINDOW), SIGTERM, SIGINT and PSX_EXIT_AFTER_MS (for the
launcher: PLAY, then the session's exit-after), REPEAT times each (8 by
default), JOBS runs at a time (4). Each is ended beside BUSY busy loops (one
for each processor it may run on by default): the loops run while any run is
being ended, from just before its way out is asked (for PSX_EXIT_AFTER_MS,
a few seconds before it is due) until it has ended, and are stopped while
every run is still starting.
Every run must end with status 0 within a minute, print no "terminate
called", leave no psx_crash.txt and no freeze dump, and name its way out in
the run report. A run the machine keeps from coming up within five minutes is
ended all the same (a close only once its window is up); at most half of a
way's runs may be such.

One line per renderer and way; status 0 when all hold, 1 otherwise, 77
without Xvfb.
"""
import concurrent.futures
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from check_demo import Checks  # noqa: E402
from demo_run import DemoRun, RunFailed, free_port  # noqa: E402
from ktest_util import close_window, poll, start_x, windows_of  # noqa: E402

SUBJECTS = ("software", "opengl", "vulkan", "launcher")
WAYS = ("close", "sigterm", "sigint", "exit_after")
# The launcher window's size and where PLAY is in it (its default layout).
LAUNCHER_SIZE = (1100, 880)
PLAY = (970, 818)
ORIGIN = {"close": "sdl_window_close", "sigterm": "signal_sigterm", "sigint": "signal_sigint",
          "exit_after": "exit_after_ms"}
# A session is ended once the demo's movie plays (its frames decoded by the
# HD movie workers under OpenGL): by frame 150, about 6 s into the run on a
# loaded machine.
RUNNING_FRAME = 150
EXIT_AFTER_MS = 6000
# The load is on this long before a run's exit-after is due.
EXIT_AFTER_LOAD_LEAD_MS = 3000


class Load:
    """Busy loops that run while at least one run is being ended and are
    stopped (SIGSTOP) otherwise: the load matters where a way out meets it
    (the shutdown's threads, the window's and the audio's teardown), and
    loops kept through every boot would only burn processors."""

    def __init__(self, count):
        self.lock = threading.Lock()
        self.holders = 0
        self.loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]
        self._signal(signal.SIGSTOP)

    def _signal(self, sig):
        for p in self.loops:
            p.send_signal(sig)

    def hold(self):
        with self.lock:
            self.holders += 1
            if self.holders == 1:
                self._signal(signal.SIGCONT)

    def release(self):
        with self.lock:
            self.holders -= 1
            if self.holders == 0:
                self._signal(signal.SIGSTOP)

    def end(self):
        for p in self.loops:
            p.kill()
            p.wait()


class Loaded:
    """One run's hold on the load: start() holds it (once), stop() lets it
    go if it was held."""

    def __init__(self, load):
        self.load, self.held = load, False

    def start(self):
        if not self.held and self.load:
            self.load.hold()
            self.held = True

    def stop(self):
        if self.held:
            self.load.release()
            self.held = False


def guest_frame(proc, out_path, port):
    """The host frame the running program is at (its debug server), or -1."""
    try:
        return int(DemoRun.started(proc, out_path, port, None, None).ask("frame").get("frame", -1))
    except (OSError, ValueError, RunFailed):
        return -1


def one_run(exe, rom, disc, fmv, folder, subject, way, load=None):
    """Runs the program once on an X server of its own (the launcher's
    automation moves the server's one pointer) and ends it `way` under
    `load` (a Load): (problems, seconds, late)."""
    x, display = start_x("1920x1080x24")
    if not x:
        return ["no private X server"], 0.0, False
    try:
        return run_on(exe, rom, disc, fmv, display, folder, subject, way, load)
    finally:
        x.terminate()
        x.wait()


def run_on(exe, rom, disc, fmv, display, folder, subject, way, load=None):
    os.makedirs(folder)
    port = free_port()
    data = os.path.join(folder, "data")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PSX_", "LNG_", "ZELVAR_"))}
    env.update(DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(folder, "audio.raw"),
               PSX_FMV_HD_DIR=fmv)
    if subject == "launcher":
        args = [exe, "--launcher", "--windowed", "--renderer", "opengl", "--bios", rom, "--disc", disc,
                "--data-dir", data]
        if way == "exit_after":
            # PLAY by the launcher's own automation.
            env["LNG_SCRIPT"] = "size:%dx%d;wait:10;click:%d,%d;wait:100000" % (*LAUNCHER_SIZE, *PLAY)
    else:
        args = [exe, "--no-launcher", "--windowed", "--renderer", subject, "--bios", rom, "--disc", disc,
                "--data-dir", data, "--debug-port", str(port)]
        env["PSX_DEBUG_SERVER"] = "1"
    if way == "exit_after":
        env["PSX_EXIT_AFTER_MS"] = str(EXIT_AFTER_MS)
    out_path = os.path.join(folder, "out.txt")
    started = time.time()
    problems = []
    late = False
    with open(out_path, "wb") as out:
        proc = subprocess.Popen(args, cwd=folder, env=env, stdout=out, stderr=subprocess.STDOUT)
    loaded = Loaded(load)
    try:
        def output():
            with open(out_path, "rb") as f:
                return f.read().decode(errors="replace")

        if way != "exit_after":
            # Running: the window is up and, for the demo, the guest runs.
            ready = poll(lambda: proc.poll() is not None or (
                windows_of(proc.pid, display, visible_only=True) and
                (subject == "launcher" or guest_frame(proc, out_path, port) >= RUNNING_FRAME)), 300, 0.5)
            if proc.poll() is not None:
                problems.append("ended before it was asked to (status %s)" % proc.poll())
            else:
                # A run the load holds back past the wait is ended all the
                # same, wherever its start is: that way out must be clean too.
                late = not ready
                if subject == "launcher" and not late:
                    time.sleep(4)
                loaded.start()
                if way == "close":
                    wid = windows_of(proc.pid, display, visible_only=True)
                    if not wid and late:
                        return [], time.time() - started, late  # no window to close yet
                    if not wid or not close_window(display, wid[0]):
                        problems.append("no window to close")
                else:
                    proc.send_signal(signal.SIGTERM if way == "sigterm" else signal.SIGINT)
        else:
            # The run's timer starts at its first frame, which says so ("will
            # exit after"); the load comes on a few seconds before it is due.
            deadline = started + 120
            armed = poll(lambda: proc.poll() is not None or "will exit after" in output(),
                         max(0.0, deadline - time.time()), 0.1)
            if armed and proc.poll() is None:
                due = time.time() + (EXIT_AFTER_MS - EXIT_AFTER_LOAD_LEAD_MS) / 1000.0
                poll(lambda: proc.poll() is not None, max(0.0, min(due, deadline) - time.time()), 0.1)
            if proc.poll() is None:
                loaded.start()
            elif not loaded.held:
                problems.append("ended before the load came on (status %s)" % proc.poll())
        try:
            status = proc.wait(timeout=max(1.0, started + 120 - time.time()) if way == "exit_after" else 60)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait()
            problems.append("did not end in time")
        text = output()
        if status != 0:
            problems.append("status %d" % status)
        if "terminate called" in text:
            problems.append("\"terminate called\"")
        left = [os.path.relpath(p, folder) for pattern in ("psx_crash.txt", "psx_freeze_dump_*.json")
                for p in glob.glob(os.path.join(folder, pattern)) + glob.glob(os.path.join(data, pattern))]
        if left:
            problems.append("left " + ", ".join(sorted(left)))
        origin = None
        try:
            with open(os.path.join(folder, "psx_last_run_report.json")) as f:
                origin = json.load(f).get("exit_origin")
        except (OSError, ValueError):
            pass
        want = "launcher_closed" if subject == "launcher" and way == "close" else ORIGIN[way]
        if origin != want:
            problems.append("exit origin %s, not %s" % (origin, want))
        if problems:
            problems.append("output ends: " + text[-600:].replace("\n", " | "))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        loaded.stop()
    return problems, time.time() - started, late


def main(argv):
    if len(argv) < 6:
        print(__doc__)
        return 2
    exe, rom, disc, fmv_zip, work_root = (os.path.abspath(a) for a in argv[1:6])
    repeat = int(argv[6]) if len(argv) > 6 else 8
    jobs = int(argv[7]) if len(argv) > 7 else 4
    # One busy loop for each processor this check may run on: a run pinned
    # to two cores (taskset) is loaded by two, not by one for every
    # processor of the machine, which would only starve it for longer.
    busy_loops = int(argv[8]) if len(argv) > 8 else (len(os.sched_getaffinity(0)) or 2)
    os.makedirs(work_root, exist_ok=True)
    work = tempfile.mkdtemp(prefix="exits-", dir=work_root)
    with zipfile.ZipFile(fmv_zip) as z:
        z.extractall(work)
    fmv = os.path.join(work, "fmv_hd")
    c = Checks()
    x, _ = start_x("1920x1080x24")
    if not x:
        print("SKIP: no private X server (Xvfb)")
        return 77
    x.terminate()
    x.wait()
    load = Load(busy_loops)
    began = time.time()
    try:
        subjects = [s for s in SUBJECTS if s in os.environ.get("KESTRALON_EXIT_SUBJECTS", s)]
        runs = [(s, w, i) for i in range(repeat) for s in subjects for w in WAYS]
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            futures = {pool.submit(one_run, exe, rom, disc, fmv,
                                   os.path.join(work, "%s-%s-%d" % (s, w, i)), s, w, load): (s, w, i)
                       for s, w, i in runs}
            results = {}
            for f in concurrent.futures.as_completed(futures):
                results[futures[f]] = f.result()
        for s in subjects:
            for w in WAYS:
                mine = [results[(s, w, i)] for i in range(repeat)]
                bad = [(i, p) for i, (p, _, _) in enumerate(mine) if p]
                slowest = max(t for _, t, _ in mine)
                late = sum(1 for _, _, held in mine if held)
                c.check(not bad and late * 2 <= repeat,
                        "%s, %s: %d of %d runs end with status 0, no \"terminate called\", no crash or freeze files "
                        "(slowest %.0f s; %d ended before they were fully up)%s"
                        % (s, w.replace("_", " "), repeat - len(bad), repeat, slowest, late,
                           "".join("\n     run %d: %s" % (i, "; ".join(p)) for i, p in bad[:3])))
        print("note: %d runs in %.0f s, each ended beside %d busy loops" % (len(runs), time.time() - began, busy_loops))
    finally:
        load.end()
        if not c.failures:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
