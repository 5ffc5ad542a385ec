"""Shared pieces of the in-game menu's program tests: a private install of
the test program with a game configuration of our own, the debug port, and
waiting."""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time


def log(msg):
    print(msg, flush=True)


def ask(port, obj, timeout=10.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall((json.dumps(obj) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data.decode().splitlines()[0])


def ask_raw(port, obj, timeout=10.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall((json.dumps(obj) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return data.decode().splitlines()[0]


def wait_for(pred, seconds, what, interval=0.05):
    deadline = time.time() + seconds
    while time.time() < deadline:
        last = pred()
        if last:
            return last
        time.sleep(interval)
    raise RuntimeError("timed out waiting for " + what)


def reached(*preds, seconds, interval=0.05):
    """Whether each predicate in turn comes true within `seconds` of its own
    (the value a check is given: measured, never a constant)."""
    for pred in preds:
        try:
            wait_for(pred, seconds, "a condition", interval=interval)
        except RuntimeError:
            return False
    return True


class Install:
    """The test program beside a game.toml whose [game] may list discs."""

    def __init__(self, exe, discs=()):
        self.root = tempfile.mkdtemp(prefix="kestralon_menu_")
        self.install = os.path.join(self.root, "install")
        self.work = os.path.join(self.root, "work")
        self.data = os.path.join(self.work, "data")
        os.makedirs(self.install)
        os.makedirs(self.data)
        bin_dir = os.path.dirname(exe)
        os.symlink(exe, os.path.join(self.install, os.path.basename(exe)))
        self.exe = os.path.join(self.install, os.path.basename(exe))
        for name in ("keybinds.ini", "config.ini", "input.ini"):
            shutil.copy(os.path.join(bin_dir, name), self.install)
        # The test flavour's own configuration (without the title's serial,
        # so our test discs pass the disc check), else the title's.
        config = os.path.join(bin_dir, os.path.basename(exe) + ".game.toml")
        if not os.path.exists(config):
            config = os.path.join(bin_dir, "game.toml")
        text = open(config).read()
        if discs:
            listed = ", ".join('"%s"' % d for d in discs)
            text = text.replace("[game]\n", "[game]\ndiscs = [%s]\n" % listed, 1)
        open(os.path.join(self.install, "game.toml"), "w").write(text)
        self.out_path = os.path.join(self.work, "out.txt")
        self.proc = None

    def start(self, args, env, switches=None):
        """`switches`: PSX_ variables the run does want (others are left out)."""
        env = {k: v for k, v in env.items() if not k.startswith("PSX_")}
        env["PSX_DEBUG_SERVER"] = "1"
        env.update(switches or {})
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen([self.exe] + args + ["--data-dir", self.data], stdout=self.out,
                                     stderr=subprocess.STDOUT, env=env, cwd=self.work)

    def output(self):
        return open(self.out_path, errors="replace").read() if os.path.exists(self.out_path) else ""

    def wait_listening(self):
        try:
            wait_for(lambda: "debug server LISTENING" in self.output() or self.proc.poll() is not None, 60,
                     "the debug server")
        except RuntimeError:
            pass
        return self.proc.poll() is None and "debug server LISTENING" in self.output()

    def stop(self, port):
        if self.proc and self.proc.poll() is None:
            try:
                ask(port, {"cmd": "quit", "id": 999})
                self.proc.wait(timeout=20)
            except Exception:
                pass
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Checks:
    def __init__(self):
        self.failures = []

    def __call__(self, cond, what):
        log(("ok   " if cond else "FAIL ") + what)
        if not cond:
            self.failures.append(what)
