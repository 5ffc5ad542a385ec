#!/usr/bin/env python3
"""A first start on a full disk, with no mod installed: the start is refused
and the reason is in words ("the disk is full"), on the terminal and in the
run report, for the selections and for every file the start seeds.

    check_full_disk_start.py EXE ROM DISC GAME SHIM

EXE is the product flavour, ROM the demo's disc loader, DISC demo.cue, GAME
demo.toml, SHIM the full-disk write shim (tests/support/full_disk_shim.c).
The data folder is a small tmpfs filled to its last byte, mounted in a mount
namespace of the test's own (unshare -m as root, unshare -Urm for anyone
else); where the system allows neither (or KESTRALON_TEST_NO_MOUNT is set),
the shim preloaded into the program fails every write into the folder as a
full disk does. Status 0 when every check holds, 1 otherwise.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
REFUSAL = "cannot publish state: the disk is full"


def inside(work, exe, rom, disc, game, shim=None):
    full = os.path.join(work, "full")
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", PSX_EXIT_AFTER_FRAMES="30", PSX_OVERLAY_AUTOCOMPILE_OFF="1")
    if shim:
        open(full + ".full", "w").close()
        env["KESTRALON_TEST_FULL_DIR"] = full
        env["LD_PRELOAD"] = shim + (" " + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
    else:
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "kestralon-full-disk",
                           full]).returncode:
            return SKIP
        fd = os.open(os.path.join(full, ".filler"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            while os.write(fd, b"x" * 4096) > 0:
                pass
        except OSError:
            pass
        os.close(fd)
    r = subprocess.run([exe, "--headless", "--no-launcher", "--bios", rom, "--disc", disc, "--game", game,
                        "--data-dir", os.path.join(full, "data")], cwd=work, env=env, capture_output=True, text=True,
                       timeout=120)
    out = r.stdout + r.stderr
    failures = []

    def c(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    c(r.returncode != 0 and ("kestralon: cannot launch with selected mods: %s\n" % REFUSAL) in out,
      "the start is refused because the disk is full (status %d)" % r.returncode)
    c("temporary write failed" not in out, "no line speaks of a temporary write")
    seeded = [line for line in out.splitlines()
              if line.startswith("kestralon: cannot seed %s from " % os.path.join(full, "data", "keybinds.ini"))]
    c(len(seeded) == 1 and seeded[0].endswith(": the disk is full"), "the seeded files name the full disk too")
    report = {}
    try:
        with open(os.path.join(work, "psx_last_run_report.json")) as f:
            report = json.load(f).get("start_refused") or {}
    except (OSError, ValueError):
        pass
    c(report.get("kind") == "mods" and report.get("message") ==
      "The game cannot start with the selected mods.\n\n" + REFUSAL,
      "the run report keeps the refusal and its reason (%s)" % report)
    if failures:
        print(out[-3000:])
    return 1 if failures else 0


def main(argv):
    if len(argv) == 7 and argv[1] == "--inside":
        return inside(*argv[2:])
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    args = [os.path.abspath(a) for a in argv[1:5]]
    shim = os.path.abspath(argv[5])
    namespace = ["unshare", "-m", "--propagation", "private"] if os.geteuid() == 0 else \
        ["unshare", "-Urm", "--propagation", "private"]
    mount = not os.environ.get("KESTRALON_TEST_NO_MOUNT") and shutil.which("unshare") and subprocess.run(
        namespace + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    work = tempfile.mkdtemp(prefix="kestralon_full_disk_")
    try:
        os.mkdir(os.path.join(work, "full"))
        code = SKIP
        if mount:
            code = subprocess.run(namespace + [sys.executable, os.path.abspath(__file__), "--inside", work,
                                               *args]).returncode
        if code == SKIP:
            print("note: no tmpfs can be mounted here; the write shim makes the data folder full")
            code = inside(work, *args, shim=shim)
        return code
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
