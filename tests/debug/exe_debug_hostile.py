#!/usr/bin/env python3
"""Careless and hostile debug clients against the product flavour playing
the demo disc, through its real debug port.

usage: exe_debug_hostile.py EXE ROM CUE PORT FULL_DISK_SHIM

- A client that asks for all of RAM and reads its answer at 512 bytes a
  second never stops the game: frames go on while it reads.
- Keys are read as keys: a value that reads "ping", "addr" or "id" is not
  taken for that key (write_bulk writes, watch keeps its address, the reply
  keeps its id).
- The three overlay dumps answer a failure when their files cannot be
  written (a folder on a "full disk", FULL_DISK_SHIM preloaded), and still
  answer ok where they can write.
- Without a capture path of its own, the capture store lives in the data
  folder given with --data-dir, not beside the program.

Exits 77 (skipped) while the demo cannot run.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ktest_util import SKIP, stop  # noqa: E402


def log(msg):
    print(msg, flush=True)


def ask_raw(port, line, timeout=30):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(line.encode() + b"\n")
        data = b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                return data.decode(errors="replace")
            data += chunk


def ask(port, obj):
    return json.loads(ask_raw(port, json.dumps(obj)))


class Output:
    """The child's standard output, read as it comes."""

    def __init__(self, proc):
        self.proc = proc
        self.text = ""
        os.set_blocking(proc.stdout.fileno(), False)

    def pump(self):
        chunk = self.proc.stdout.read()
        if chunk:
            self.text += chunk.decode(errors="replace")
        return self.text

    def wait_for(self, needle, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if needle in self.pump():
                return True
            if self.proc.poll() is not None:
                self.pump()
                return needle in self.text
            time.sleep(0.05)
        return False

    def last_frame(self):
        frames = re.findall(r"kestralon: frames=(\d+) ", self.pump())
        return int(frames[-1]) if frames else -1


def start(exe, rom, cue, data, port, env_extra, full_disk_lib=None):
    env = dict(os.environ, PSX_DEBUG_SERVER="1", PSX_FRAME_REPORT_MS="200", PSX_OVERLAY_AUTOCOMPILE_OFF="1",
               **env_extra)
    for name in ("PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT"):
        if name not in env_extra:
            env.pop(name, None)
    if full_disk_lib:
        env["LD_PRELOAD"] = full_disk_lib + (" " + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
    args = [exe, "--no-launcher", "--headless", "--bios", rom, "--disc", cue, "--data-dir", data,
            "--debug-port", str(port)]
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=data)


def slow_reader_keeps_frames_going(port, out, check):
    """A client that asks for all of RAM and reads 512 bytes a second."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall((json.dumps({"cmd": "read_ram", "id": 3, "addr": "0x80000000", "len": 2097152}) + "\n").encode())
    # The reply is being sent once its first bytes arrive.
    s.settimeout(30)
    got = s.recv(512)
    check(got.startswith(b'{"id":3,"ok":true'), "the slow client's reply begins (%r)" % got[:40])
    time.sleep(0.5)
    first = out.last_frame()
    until = time.time() + 4.0
    while time.time() < until:
        time.sleep(1.0)
        s.recv(512)
    last = out.last_frame()
    s.close()
    check(first >= 0 and last - first >= 20,
          "frames go on while a client reads 2 MiB slowly (frame %d -> %d in 4 s)" % (first, last))


def keys_are_keys(port, check):
    r = ask(port, {"cmd": "write_bulk", "id": 11, "addr": "0x80100000", "hex": "a1b2c3d4", "note": "ping"})
    check(r.get("id") == 11 and r.get("ok") is True and "pong" not in r,
          "write_bulk with a note \"ping\" runs the write (%s)" % r)
    r = ask(port, {"cmd": "read_ram", "id": 12, "addr": "0x80100000", "len": 4})
    check(r.get("hex") == "a1b2c3d4", "the bytes were written (%s)" % r)
    r = ask(port, {"cmd": "watch", "id": 13, "label": "addr", "addr": "0x80100010"})
    check(r.get("ok") is True and r.get("addr") == "0x80100010",
          "watch with a label \"addr\" watches its address (%s)" % r)
    ask(port, {"cmd": "unwatch", "id": 14, "addr": "0x80100010"})
    r = ask(port, {"note": "id", "cmd": "frame", "id": 15})
    check(r.get("id") == 15, "a value \"id\" is not the id (%s)" % r)


def dumps_answer_a_full_disk(port, data, check):
    # Capture is active once the game's code has loaded more code by DMA.
    active = False
    deadline = time.time() + 60
    while time.time() < deadline and not active:
        status = ask(port, {"cmd": "autocompile_status", "id": 20})
        active = status.get("autocapture", {}).get("capture_active") == 1
        if not active:
            time.sleep(0.25)
    check(active, "overlay capture became active on the demo")

    r = ask(port, {"cmd": "overlay_dump", "id": 21, "lo": 0, "dir": "overlays"})
    check(r.get("ok") is True and r.get("regions"), "overlay_dump into the data folder writes its regions")
    files = os.listdir(os.path.join(data, "overlays")) if os.path.isdir(os.path.join(data, "overlays")) else []
    check(len(files) == len(r.get("regions", [])), "one file per region (%d files)" % len(files))
    r = ask(port, {"cmd": "overlay_dump", "id": 22, "lo": 0, "dir": "full/overlays"})
    check(r.get("id") == 22 and r.get("ok") is False and "cannot write full/overlays/" in r.get("error", ""),
          "overlay_dump on a full disk answers the failure (%s)" % r)

    r = ask(port, {"cmd": "overlay_fp_dump", "id": 23})
    check(r.get("ok") is True and os.path.isfile(os.path.join(data, "overlay_fp.json")),
          "overlay_fp_dump writes overlay_fp.json (%s)" % r)
    r = ask(port, {"cmd": "overlay_fp_dump", "id": 24, "path": "full/overlay_fp.json"})
    check(r.get("id") == 24 and r.get("ok") is False and "cannot write full/overlay_fp.json" in r.get("error", ""),
          "overlay_fp_dump on a full disk answers the failure (%s)" % r)
    check(not os.path.exists(os.path.join(data, "full", "overlay_fp.json")), "and leaves no file there")

    r = ask(port, {"cmd": "overlay_capture_dump", "id": 25})
    check(r.get("id") == 25 and r.get("ok") is False and "No space left" in r.get("error", ""),
          "overlay_capture_dump with its store on a full disk answers the failure (%s)" % r)


def store_in_data_folder(exe, rom, cue, port, check):
    data = tempfile.mkdtemp(prefix="kestralon_dbg_store_")
    try:
        p = start(exe, rom, cue, data, port, {"PSX_EXIT_AFTER_FRAMES": "2"})
        out, _ = p.communicate(timeout=120)
        text = out.decode(errors="replace")
        want = "kestralon: additive overlay capture store = %s (+ .d history)" % os.path.join(
            os.path.realpath(data), "overlay_captures.json")
        alt = want.replace(os.path.realpath(data), data)
        check(want in text or alt in text, "the capture store is in the data folder:\n%s" %
              "\n".join(l for l in text.splitlines() if "capture store" in l))
    finally:
        shutil.rmtree(data, ignore_errors=True)


def main():
    exe, rom, cue, port, lib = (os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
                                os.path.abspath(sys.argv[3]), int(sys.argv[4]), os.path.abspath(sys.argv[5]))
    for path in (exe, rom, cue, lib):
        if not os.path.exists(path):
            log("SKIP: %s is not built" % path)
            return SKIP
    failures = []

    def check(cond, what):
        log(("ok   " if cond else "FAIL ") + what)
        if not cond:
            failures.append(what)
        return cond

    data = tempfile.mkdtemp(prefix="kestralon_dbg_hostile_")
    os.makedirs(os.path.join(data, "full"))
    # The shim's folder is full while its marker file stands beside it.
    open(os.path.join(data, "full.full"), "w").close()
    p = start(exe, rom, cue, data, port,
              {"KESTRALON_TEST_FULL_DIR": os.path.join(data, "full"),
               "PSX_OVERLAY_CAPTURES": os.path.join(data, "full", "overlay_captures.json")}, lib)
    out = Output(p)
    try:
        if not out.wait_for("debug server LISTENING on 127.0.0.1:%d" % port, 60):
            log(out.text[-3000:])
            if p.poll() is not None:
                log("SKIP: the demo does not run here")
                return SKIP
            log("FAIL: no LISTENING line")
            return 1
        if not out.wait_for("kestralon: frames=", 60):
            log(out.text[-3000:])
            log("FAIL: no frame report")
            return 1
        keys_are_keys(port, check)
        dumps_answer_a_full_disk(port, data, check)
        slow_reader_keeps_frames_going(port, out, check)
        r = ask(port, {"cmd": "frame", "id": 30})
        check(r.get("id") == 30 and r.get("ok") is True, "the server serves on after the slow client")
    finally:
        stop(p)
        out.pump()
        shutil.rmtree(data, ignore_errors=True)
    store_in_data_folder(exe, rom, cue, port, check)
    if failures:
        log(out.text[-3000:])
        log("%d check(s) failed" % len(failures))
        return 1
    log("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
