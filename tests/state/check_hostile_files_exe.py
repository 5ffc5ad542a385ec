#!/usr/bin/env python3
"""Files planted or left around the data folder against the test flavour of
the program (our pad guest, the test disc):

- a FIFO planted as disc_digests.tsv: the run still ends by itself at its
  frame limit (nothing waits on the FIFO, and it stays a FIFO);
- a cue sheet whose FILE names the track in another letter case: the disc
  mounts and a replay is recorded from power-on (the disc digest finds the
  track the way the disc reader does);
- temporaries a killed save state or replay left in the save folders are
  gone after the next start, the files beside them untouched.

usage: check_hostile_files_exe.py TESTBIOS_EXE BUILD_DIR"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from ktest_util import Checks  # noqa: E402

check = Checks()


def dead_pid():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def main():
    exe, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    root = tempfile.mkdtemp(prefix="kestralon-hostile-")
    try:
        install = os.path.join(root, "install")
        os.makedirs(install)
        os.symlink(exe, os.path.join(install, "kestralon"))
        for name in ("keybinds.ini", "config.ini", "input.ini"):
            shutil.copy(os.path.join(build, "bin", name), install)
        # The test flavour's own configuration: without the title's serial,
        # so our test disc passes the disc check.
        shutil.copy(os.path.join(build, "bin", os.path.basename(exe) + ".game.toml"),
                    os.path.join(install, "game.toml"))
        fixture = os.path.join(build, "fixtures", "disc", "basic")

        def run(data, disc, env, timeout=240):
            full = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
            full.update(env)
            args = [os.path.join(install, "kestralon"), "--data-dir", data, "--headless", "--no-launcher",
                    "--bios", os.path.join(build, "guest", "sio_pad_forever.rom"), "--disc", disc]
            try:
                p = subprocess.run(args, cwd=root, env=full, capture_output=True, text=True, timeout=timeout)
                return p.returncode, p.stdout, p.stderr
            except subprocess.TimeoutExpired as e:
                return None, (e.stdout or b"").decode(errors="replace"), (e.stderr or b"").decode(errors="replace")

        # A FIFO as the digest cache.
        data = os.path.join(root, "fifo-data")
        os.makedirs(data)
        cache = os.path.join(data, "disc_digests.tsv")
        os.mkfifo(cache)
        status, out, err = run(data, os.path.join(fixture, "disc.cue"), {"PSX_EXIT_AFTER_FRAMES": "120"})
        check(status == 0, "the run with a FIFO as disc_digests.tsv ends by itself (status %s)" % status,
              out[-1500:] + err[-1500:])
        check("PSX_EXIT_AFTER_FRAMES reached" in out, "it ended at its frame limit", out[-1500:])
        check(stat.S_ISFIFO(os.lstat(cache).st_mode), "the FIFO is left as it was")

        # A sheet naming its track in another letter case.
        discs = os.path.join(root, "discs")
        os.makedirs(discs)
        shutil.copy(os.path.join(fixture, "disc.bin"), os.path.join(discs, "disc.bin"))
        sheet = os.path.join(discs, "game.cue")
        with open(sheet, "w") as f:
            f.write('FILE "DISC.BIN" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')
        data = os.path.join(root, "case-data")
        status, out, err = run(data, sheet, {"PSX_REPLAY_RECORD_BOOT": "1", "PSX_REPLAY_RECORD_FRAMES": "120",
                                             "PSX_REPLAY_TEST_INPUT_SEED": "3", "PSX_REPLAY_EXIT_AT_END": "1"})
        check(status == 0, "the recording on the sheet exits with 0 (was %s)" % status, out[-1500:] + err[-1500:])
        m = re.search(r"^replay_recorded: path=(\S+) frames=120 ", out, re.M)
        check(m is not None, "the replay was recorded", out[-1500:] + err[-1500:])
        if m:
            check(os.path.getsize(m.group(1)) > 28, "the replay file is there")

        # Temporaries of killed writers in the save folders go at the next
        # start; the files beside them stay.
        gone = str(dead_pid())
        planted = []
        folders = [data, os.path.join(data, "replays")]
        for folder in folders:
            for name in ("state_80010000_slot01.pst.%s.aB3xYz.tmp" % gone,
                         "replay_slot01.psxrpl.%s.Qw3rTy.tmp" % gone,
                         "card1.mcd.tmp.%s.4" % gone):
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(b"\0" * 4096)
                planted.append(path)
        keep = os.path.join(data, "notes.tmp")
        with open(keep, "w") as f:
            f.write("mine")
        status, out, err = run(data, sheet, {"PSX_EXIT_AFTER_FRAMES": "30"})
        check(status == 0, "the next start exits with 0 (was %s)" % status, out[-1500:] + err[-1500:])
        left = [p for p in planted if os.path.exists(p)]
        check(not left, "no temporary is left after the next start", "\n".join(left))
        check(os.path.exists(keep), "a file of another name stays")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    check.finish()


if __name__ == "__main__":
    main()
