#!/usr/bin/env python3
"""Input routes through the program (its test flavour, our colour-bar guest):
a refused route ends the start with status 2; a route carrying an identity is
refused by this product; a 1,000-input route observed into a capture folder
writes its checkpoints, pictures and completion record and ends with 0; the
same folder again is refused.

usage: check_route_exe.py TESTBIOS_EXE BUILD_DIR"""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mkroute import digital, identity, marker, route_v3  # noqa: E402

failures = []


def check(ok, what, detail=""):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        if detail:
            print(detail, flush=True)
        failures.append(what)


class Program:
    def __init__(self, exe, build):
        self.build = build
        self.root = tempfile.mkdtemp(prefix="kestralon-route-exe-")
        self.install = os.path.join(self.root, "install")
        self.work = os.path.join(self.root, "work")
        os.makedirs(self.install)
        os.makedirs(self.work)
        os.symlink(exe, os.path.join(self.install, "kestralon"))
        for name in ("game.toml", "keybinds.ini", "config.ini", "input.ini"):
            shutil.copy(os.path.join(build, "bin", name), self.install)

    def run(self, env):
        args = [os.path.join(self.install, "kestralon"), "--data-dir", os.path.join(self.work, "data"), "--headless",
                "--no-launcher", "--bios", os.path.join(self.build, "guest", "colour_bars_forever.rom")]
        full = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
        full.update(env)
        p = subprocess.run(args, cwd=self.work, env=full, capture_output=True, text=True, timeout=300)
        return p.returncode, p.stdout, p.stderr

    def file(self, name, data):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


def main():
    exe, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    prog = Program(exe, build)
    try:
        # A refused route: the reason, then the start refusal, status 2.
        bad = prog.file("bad.route", route_v3(8, 10, digital([0xFFFF] * 10), [marker(3), marker(3)]))
        status, out, err = prog.run({"PSX_INPUT_ROUTE_FILE": bad})
        check(status == 2, "a bad route ends with 2 (was %d)" % status)
        check("input route rejected: marker order (%s)\n" % bad in err, "the marker order reason", err[-800:])
        check("kestralon: prestart input route rejected\n" in err, "the prestart refusal line")

        # A route with all five identity tags: admitted, then refused.
        ident = prog.file("ident.route", route_v3(8, 10, digital([0xFFFF] * 10), identity(5)))
        status, out, err = prog.run({"PSX_INPUT_ROUTE_FILE": ident})
        check(status == 2, "an identity route ends with 2 (was %d)" % status)
        check("input_route_extension: identity=present" in out, "the identity was admitted", out[-800:])
        check("kestralon: input route refused: it was recorded on a different product\n" in err,
              "the identity refusal", err[-800:])
        check(re.search(r"^  pin        route=[0-9a-f]{40}  product=\(none: built outside a kestralon git checkout\)$",
                        err, re.M) is not None, "the pin line")

        # A 1,000-input route observed with the default interval.
        words = [0xFFFF if i % 7 else 0xFFFE for i in range(1000)]
        route = prog.file("obs.route", route_v3(8, 1000, digital(words)))
        cap = os.path.join(prog.root, "capture")
        os.makedirs(cap)
        env = {"PSX_INPUT_ROUTE_FILE": route, "PSX_INPUT_ROUTE_CAPTURE_DIR": cap}
        status, out, err = prog.run(env)
        check(status == 0, "the observed route ends with 0 (was %d)" % status, err[-1500:])
        want = hashlib.sha256(b"".join(struct.pack("<H", w) for w in words)).hexdigest()
        check("input_route_complete: frames=1000 words_sha256=%s\n" % want in out, "the completion line", out[-800:])
        frames = []
        with open(os.path.join(cap, "checkpoints.jsonl")) as f:
            for line in f:
                frames.append(json.loads(line)["frame"])
        check(frames == [0, 300, 600, 900, 1000], "checkpoints at %s" % frames)
        png = os.path.join(cap, "frame-000300.png")
        p = subprocess.run(["pngcheck", "-v", png], capture_output=True, text=True)
        check(p.returncode == 0 and "No errors detected" in p.stdout, "pngcheck -v passes", p.stdout[-500:])
        rgb = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True).stdout
        bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255),
                (0, 0, 0)]
        seen = [tuple(rgb[(20 * 320 + 20 + 40 * i) * 3:(20 * 320 + 20 + 40 * i) * 3 + 3]) for i in range(8)]
        check(len(rgb) == 320 * 224 * 3 and seen == bars, "the picture holds the guest's bars: %s" % seen)
        done = subprocess.run(["jq", "-r", ".stop_reason, .input_frames, .applied_words_sha256",
                               os.path.join(cap, "complete.json")], capture_output=True, text=True).stdout.split()
        check(done == ["declared_observation_end_before_next_sample", "1000", want], "complete.json %s" % done)
        check(os.path.exists(os.path.join(cap, "input-end.json")), "input-end.json written")
        with open(os.path.join(prog.work, "psx_last_run_report.json")) as f:
            report = json.load(f)
        check(report.get("exit_origin") == "input_route_capture_complete", "exit origin %s" % report.get("exit_origin"))

        # The same folder again.
        status, out, err = prog.run(env)
        check(status == 2, "a finished capture folder ends with 2 (was %d)" % status)
        check("the capture directory already holds a finished capture" in err, "the finished-capture refusal",
              err[-800:])
    finally:
        shutil.rmtree(prog.root, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
