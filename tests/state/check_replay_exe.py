#!/usr/bin/env python3
"""A replay is the machine's end-to-end determinism test: the test flavour of
the program records a run of our guest program that folds pad 1 into RAM
every frame (from power-on, with generated input, the test disc mounted),
then plays it back and must reach the same RAM and cycle count.

usage: check_replay_exe.py TESTBIOS_EXE BUILD_DIR

Checks, in order: the boot recording (exit 0, the file in <saves>/replays,
the "replay_recorded" line); two playbacks (exit 0, verdict in_sync read
with jq, equal end cycles); a playback disturbed mid-play by a debug
write_bulk into guest RAM (exit 3, "diverged", parts "core"); a playback on
another disc image (exit 4); and the disc digest cache lines."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ktest_util import free_port  # noqa: E402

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
        self.root = tempfile.mkdtemp(prefix="kestralon-replay-exe-")
        self.install = os.path.join(self.root, "install")
        self.work = os.path.join(self.root, "work")
        self.data = os.path.join(self.work, "data")
        os.makedirs(self.install)
        os.makedirs(self.work)
        os.symlink(exe, os.path.join(self.install, "kestralon"))
        for name in ("game.toml", "keybinds.ini", "config.ini", "input.ini"):
            shutil.copy(os.path.join(build, "bin", name), self.install)

    def args(self, disc, extra):
        return [os.path.join(self.install, "kestralon"), "--data-dir", self.data, "--headless", "--no-launcher",
                "--bios", os.path.join(self.build, "guest", "sio_pad_forever.rom"),
                "--disc", os.path.join(self.build, "fixtures", "disc", "basic", disc)] + extra

    def env(self, extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
        env.update(extra)
        return env

    def run(self, env, disc="disc.cue", extra=()):
        p = subprocess.run(self.args(disc, list(extra)), cwd=self.work, env=self.env(env),
                           capture_output=True, text=True, timeout=300)
        return p.returncode, p.stdout, p.stderr

    def start(self, env, disc="disc.cue", extra=()):
        return subprocess.Popen(self.args(disc, list(extra)), cwd=self.work, env=self.env(env),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def jq(path, field):
    return subprocess.run(["jq", "-r", field, path], capture_output=True, text=True).stdout.strip()


def main():
    exe, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    prog = Program(exe, build)
    try:
        # The recording: from power-on, 600 frames of generated input.
        status, out, err = prog.run({"PSX_REPLAY_RECORD_BOOT": "1", "PSX_REPLAY_RECORD_FRAMES": "600",
                                     "PSX_REPLAY_TEST_INPUT_SEED": "7", "PSX_REPLAY_EXIT_AT_END": "1"})
        check(status == 0, "the boot recording exits with 0 (was %d)" % status)
        m = re.search(r"^replay_recorded: path=(\S+) frames=600 steps=(\d+)$", out, re.M)
        check(m is not None, "replay_recorded line with frames=600", out + err)
        if not m:
            return
        replay = m.group(1)
        folder = os.path.join(prog.data, "replays")
        check(os.path.dirname(replay) == folder, "the recording lies in <saves>/replays: " + replay)
        check(re.fullmatch(r"[A-Za-z0-9.-]+(?:_[A-Za-z0-9.-]+)*-boot-\d{8}T\d{6}Z\.psxrpl",
                           os.path.basename(replay)) is not None, "boot file name " + os.path.basename(replay))
        check(int(m.group(2)) > 1, "the generated input changed (steps=%s)" % m.group(2))

        # Two playbacks: in sync, with the same end cycle.
        cycles = []
        for i in range(2):
            verdict = os.path.join(prog.work, "v%d.json" % i)
            status, out, err = prog.run({"PSX_REPLAY_EXIT_AT_END": "1"},
                                        extra=["--replay", replay, "--replay-verdict", verdict, "--replay-fast"])
            check(status == 0, "playback %d exits with 0 (was %d)" % (i, status), out[-2000:] + err[-2000:])
            check(jq(verdict, ".result") == "in_sync", "playback %d verdict in_sync" % i)
            end = re.search(r"^replay_end: frames=600 result=in_sync cycle=(\d+) recorded_cycle=(\d+) "
                            r"differing_pages=0 digests_checked=(\d+) first_divergence=-1 divergence_parts=none$",
                            out, re.M)
            check(end is not None and end.group(1) == end.group(2), "replay_end line in sync", out[-2000:])
            cycles.append(jq(verdict, ".end_cycle"))
            with open(verdict) as f:
                doc = json.load(f)
            check(doc["schema"] == "kestralon-replay-verdict/1" and doc["power_on"] is True,
                  "verdict schema and power-on start")
        check(cycles[0] == cycles[1] and cycles[0] != "", "both playbacks end at the same cycle %s" % cycles)

        # A write into the program's RAM mid-play makes it diverge.
        port = free_port()
        verdict = os.path.join(prog.work, "diverged.json")
        proc = prog.start({"PSX_REPLAY_EXIT_AT_END": "1", "PSX_DEBUG_SERVER": "1"},
                          extra=["--replay", replay, "--replay-verdict", verdict, "--debug-port", str(port)])
        seen = ""
        deadline = time.time() + 60
        while "replay_playing:" not in seen and time.time() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            seen += line
        check("replay_playing:" in seen, "the disturbed playback started")
        time.sleep(1.5)
        request = json.dumps({"cmd": "write_bulk", "id": 1, "addr": "0x80180000", "hex": "deadbeefcafef00d"}) + "\n"
        reply = subprocess.run(["nc", "-N", "127.0.0.1", str(port)], input=request, capture_output=True, text=True,
                               timeout=20).stdout
        check('"ok":true' in reply, "write_bulk accepted: " + reply)
        rest, err = proc.communicate(timeout=300)
        out = seen + rest
        check(proc.returncode == 3, "the disturbed playback exits with 3 (was %s)" % proc.returncode)
        check(jq(verdict, ".result") == "diverged", "disturbed verdict diverged")
        check("core" in jq(verdict, ".divergence_parts").split(","), "divergence parts include core")
        check(re.search(r"^replay_diverged: frame=\d+ parts=core", out, re.M) is not None,
              "replay_diverged line", out[-2000:])

        # Another disc image: not played.
        verdict = os.path.join(prog.work, "other.json")
        status, out, err = prog.run({"PSX_REPLAY_EXIT_AT_END": "1"}, disc="disc.iso",
                                    extra=["--replay", replay, "--replay-verdict", verdict])
        check(status == 4, "another disc image exits with 4 (was %d)" % status)
        check("it was recorded on a different game or disc image" in out + err, "the different-disc reason")
        check(jq(verdict, ".result") == "failed", "other disc verdict failed")

        # The digest cache beside the save states: the sheet and its track,
        # then the single image.
        with open(os.path.join(prog.data, "disc_digests.tsv")) as f:
            lines = f.read().splitlines()
        names = [line.split("\t")[-1] for line in lines]
        check(any(n.endswith("disc.cue") for n in names) and any(n.endswith("disc.bin") for n in names)
              and any(n.endswith("disc.iso") for n in names), "cache lines: %s" % names)
    finally:
        shutil.rmtree(prog.root, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
