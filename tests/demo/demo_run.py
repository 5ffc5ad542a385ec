"""Runs the demo disc in the product flavour of the program and drives it over
the debug port (the end-to-end tests of tests/demo use it).

A run starts the program with its own data folder and a free debug port,
waits for the server, and pauses the machine at exact frames: a pause armed
with host_pause {"on":1,"at_frame":N} is taken by the host frame of frame N,
so a picture or a hash taken there does not depend on how fast the host ran.
"""
import glob
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../support'))
from ktest_util import decode_png, free_port, pointer_home, poll  # noqa: E402,F401 (free_port: the checks import it from here)

REPORT = 0x80080000
REPORT_FIELDS = ("magic stage frame angle_x angle_y buttons pad_id music music_starts samples saves loads "
                 "save_frame save_angle_x save_angle_y card_result display_y texture_bytes sample_bytes "
                 "xa_lba xa_sectors cd_irqs movie_state movie_shown movie_lba movie_frames "
                 "angle_z buttons2 pad2_id samples2 scene cpu_lines cpu_lines_min cpu_lines_max lz_block "
                 "lz_sum lz_errors airborne").split()
# A sanitizer build runs the demo several times slower: its runs
# (scripts/asan-demo.sh) stretch the waits for the machine and for a frame by
# this factor.
WAIT_SCALE = max(1.0, float(os.environ.get("KESTRALON_WAIT_SCALE") or 1))

SIGNED = {"angle_x", "angle_y", "angle_z", "save_angle_x", "save_angle_y"}

# Pad words (active low) as the demo reads them.
PAD_SELECT, PAD_START, PAD_UP, PAD_RIGHT, PAD_DOWN, PAD_LEFT = 0x0001, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080
PAD_TRIANGLE, PAD_CROSS, PAD_SQUARE = 0x1000, 0x4000, 0x8000


def pressed(*buttons):
    word = 0xFFFF
    for b in buttons:
        word &= ~b
    return word



class RunFailed(Exception):
    pass


def copy_slot(source, data, slot=1):
    """Copies save-state slot `slot`'s files from data folder `source` into
    data folder `data`, at the same places (a saved start for a run of its
    own); the number of files."""
    found = glob.glob(os.path.join(source, "**", "state_*_slot%02d*" % slot), recursive=True)
    for path in found:
        to = os.path.join(data, os.path.relpath(path, source))
        os.makedirs(os.path.dirname(to), exist_ok=True)
        shutil.copy(path, to)
    return len(found)


class DebugClient:
    """The debug-server commands a check sends to a running program; the
    class beneath says how a request reaches it (`ask`) and where its data
    folder is (`data`)."""

    def ok(self, cmd, **keys):
        r = self.ask(cmd, **keys)
        if r.get("ok") is not True:
            raise RunFailed("%s %s: %s" % (cmd, keys, r))
        return r

    def frame(self):
        return self.ok("frame")["frame"]

    def paused(self):
        return self.ok("host_pause")["depth"] > 0

    def resume(self):
        self.ok("host_pause", on=0)

    def screenshot(self, name):
        self.ok("screenshot_file", path=name)
        return os.path.join(self.data, name)


class DemoRun(DebugClient):
    """One run of the program (disc None: a ROM that needs none); use as a
    context manager (the process is killed if still running at the end)."""

    def __init__(self, exe, rom, disc, work, window=None, env=None, extra_args=(), mode=None,
                 renderer="software"):
        self.work = work
        self.data = os.path.join(work, "data")
        os.makedirs(self.data, exist_ok=True)
        self.port = free_port()
        self.out_path = os.path.join(work, "out.txt")
        if mode is None:
            mode = ["--headless"] if window is None else [window, "--renderer", renderer]
        exe, rom = os.path.abspath(exe), os.path.abspath(rom)
        disc_args = ["--disc", os.path.abspath(disc)] if disc else []
        self.args = [exe, *mode, "--no-launcher", "--bios", rom, *disc_args, "--data-dir", self.data,
                     "--debug-port", str(self.port), *extra_args]
        self.env = dict(os.environ, PSX_DEBUG_SERVER="1", **(env or {}))
        # The run's code stays interpreted unless the check asks for the
        # overlay compiler ("0"): its run starts a few seconds in, most checks
        # end before it is done and kill it unused, and its niced CPU is
        # counted by nobody's wait while the cores pay it all the same.
        self.env.setdefault("PSX_OVERLAY_AUTOCOMPILE_OFF", "1")
        self.proc = None

    def __enter__(self):
        display = self.env.get("DISPLAY")
        if display and display != os.environ.get("DISPLAY"):
            # A check's own X server (start_x's never reset): each run finds
            # the pointer where a fresh server has it.
            pointer_home(display)
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(self.args, stdout=self.out, stderr=subprocess.STDOUT, env=self.env,
                                     cwd=self.work)
        deadline = time.time() + 60
        while time.time() < deadline:
            if b"debug server LISTENING" in self.output().encode():
                self._wait_for_machine()
                return self
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RunFailed("the program did not start its debug server:\n" + self.output()[-3000:])

    def _wait_for_machine(self, timeout=180):
        """The server listens before the window and the machine are up; on a
        loaded machine that can take longer than the server's hand-off wait,
        so a first command would be answered "emu busy or frozen". Waits
        until the machine answers (a run that ends early is left to its check)."""
        deadline = time.time() + timeout * WAIT_SCALE
        while time.time() < deadline and self.proc.poll() is None:
            try:
                if self.ask("frame").get("err") != "emu busy or frozen":
                    return
            except RunFailed:
                return

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        return False

    @classmethod
    def started(cls, proc, out_path, port, data, work):
        """The debug server of a program started elsewhere (the game a
        launcher started): its process, output file and port; not a context
        manager."""
        run = cls.__new__(cls)
        run.proc, run.out_path, run.port, run.data, run.work = proc, out_path, port, data, work
        return run

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def ask(self, cmd, **keys):
        return json.loads(self.ask_text(cmd, **keys))

    def ask_text(self, cmd, **keys):
        """The reply's text as the program sent it (checked to be JSON)."""
        keys.setdefault("id", 1)
        request = dict(cmd=cmd, **keys)
        for attempt in range(3):
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
                    s.sendall((json.dumps(request) + "\n").encode())
                    data = b""
                    while True:
                        chunk = s.recv(1 << 20)
                        if not chunk:
                            break
                        data += chunk
                text = data.decode()
                json.loads(text)
                return text
            except (ConnectionError, json.JSONDecodeError):
                if self.proc.poll() is not None or attempt == 2:
                    raise RunFailed("%s: no answer (program %s)\n%s" % (
                        cmd, "ended" if self.proc.poll() is not None else "running", self.output()[-3000:]))
                time.sleep(0.2)

    # --- Frames ------------------------------------------------------------------------

    def hold(self):
        """Pauses now, wherever the run is (a starting point for pause_at)."""
        self.ok("host_pause", on=1)
        return self.frame()

    def pause_at(self, frame, timeout=120):
        """Runs to `frame` and stays paused there (the run must be paused
        before it, at an earlier frame)."""
        self.ok("host_pause", on=1, at_frame=frame)
        self.ok("host_pause", on=0)
        deadline = time.time() + timeout * WAIT_SCALE
        while time.time() < deadline:
            if self.paused():
                now = self.frame()
                if now != frame:
                    raise RunFailed("paused at frame %d, not %d" % (now, frame))
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RunFailed("frame %d never came (at %s)\n%s" % (frame, self.frame() if self.proc.poll() is None else "end",
                                                           self.output()[-3000:]))

    # --- Saved starts ------------------------------------------------------------------

    def cycles(self):
        """The guest's cycle count."""
        return self.ok("irq_exc_stats")["cycle"]

    def savestate_step(self, op, at=None, slot=1, message=True):
        """Asks for the slot's `op` ("save" or "load") with the run paused at
        host frame `at` (None: just held, wherever that was) and plays one
        frame at a time until it is done (it is taken at the first safe
        point, which is not always in the same host frame; at most 30). With `message`, then waits, paused, until its
        message has left the on-screen display (it shows for two seconds of
        the clock, however many frames), so that no picture taken later
        shows it. The host frame reached; RunFailed when it failed or never
        came."""
        if at is None:
            # A hold takes effect at the host frame after it is asked, so
            # right after one the run may still be a frame short of where it
            # stops: first an exact pause a little ahead.
            at = self.frame() + 2
            self.pause_at(at)
        self.ok("savestate", slot=slot, op=op)
        for _ in range(30):
            at += 1
            self.pause_at(at)
            st = self.ok("savestate_status")
            if st.get("pending") == 0 and st.get("last_op") == op:
                break
        if st.get("pending") != 0 or st.get("last_op") != op or st.get("last_ok") != 1:
            raise RunFailed("slot %d %s: not done 30 frames after it was asked (%s)\n%s"
                            % (slot, op, st, self.output()[-2000:]))
        if message and not poll(lambda: not self.ask("host_osd_shot", path="osd.png").get("ok"), 30 * WAIT_SCALE):
            raise RunFailed("slot %d %s: its message stays on the on-screen display" % (slot, op))
        return at

    def play_to_cycle(self, at, cycle, frames=300):
        """Plays from host frame `at` (at most `frames` frames on) until the
        guest's cycle count is at least `cycle`: the host frame reached (its
        cycle count is then the caller's to check). Every host frame is a
        vertical blank of guest time, so after two frames played one at a
        time (the longer one's cycles measure a frame) it plays in strides
        that end two frames short of the count, and one frame at a time
        over the rest; each step costs several debug commands."""
        now, per_frame, played = self.cycles(), 0, 0
        while played < frames and now < cycle:
            stride = 1
            if played >= 2 and per_frame > 0:
                stride = max(1, min(frames - played, (cycle - now) // per_frame - 2))
            at += stride
            played += stride
            self.pause_at(at)
            before, now = now, self.cycles()
            if stride == 1:
                per_frame = max(per_frame, now - before)
        return at

    def quit(self):
        try:
            self.ask("quit")
        except RunFailed:
            pass
        return self.proc.wait(timeout=60)

    # --- Machine state ------------------------------------------------------------------

    def ram(self, addr, length):
        return bytes.fromhex(self.ok("read_ram", addr="0x%08X" % addr, len=length)["hex"])

    def report(self):
        raw = self.ram(REPORT, 4 * len(REPORT_FIELDS))
        values = struct.unpack("<%dI" % len(REPORT_FIELDS), raw)
        out = {}
        for name, v in zip(REPORT_FIELDS, values):
            out[name] = v - (1 << 32) if name in SIGNED and v >= 1 << 31 else v
        return out

    def vram(self, x, y, w, h):
        """VRAM words of a rectangle, row by row, read in pieces of 128 x 128."""
        rows = [b""] * h
        for ty in range(0, h, 128):
            for tx in range(0, w, 128):
                tw, th = min(128, w - tx), min(128, h - ty)
                hexs = self.ok("vram_peek", x=x + tx, y=y + ty, w=tw, h=th)["hex"]
                for j in range(th):
                    rows[ty + j] += bytes.fromhex(hexs[j * tw * 4:(j + 1) * tw * 4])
        return b"".join(rows)


# --- Pictures --------------------------------------------------------------------------
