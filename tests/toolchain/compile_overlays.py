#!/usr/bin/env python3
"""The overlay compile command: captured guest code into overlay libraries.

Run by the run-time's automatic compilation (with the arguments the start-up
builds) or by hand:

  compile_overlays.py --captures STORE --game-toml GAME_TOML
                      --recompiler KESTRALON_GAME --runtime-include INCLUDE
                      --project-root TOOLCHAIN --out-dir CACHE
                      --compiler gcc|tcc [--gcc GCC] [--tcc TCC]

The translator (kestralon-game) reads the capture store and writes one C unit
and `.ranges` manifest per captured window and address segment; each unit is
compiled here into a shared library and published into the overlay cache
folder of this build and configuration: the manifest first, then the
library, each through an exclusively created temporary file and a rename, so
the run-time never sees a library without its manifest or a partial file.

What the run-time reads of the output: one line per unit that failed,
"SHARD FAIL [class] ...", compiler errors before it as "COMPILE ERROR: ..."
(or "TCC COMPILE ERROR: ..."), and last "PSX_SHARD_RESULT ok=N failed=M
skipped=K". The exit status is 0 when nothing failed.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

COMPILE_TIMEOUT_S = 900
TRANSLATE_TIMEOUT_S = 900


def say(line):
    print(line, flush=True)


class Stopped(SystemExit):
    """The exit of a stop, raised from the signal handler."""


def stopped(signum, _frame):
    """A stop (the run-time's exit ends a compile under way with SIGTERM)
    leaves through the finally clauses: the compiler is ended and the work
    folder removed."""
    raise Stopped(128 + signum)


def result(ok, failed, skipped):
    say("PSX_SHARD_RESULT ok=%d failed=%d skipped=%d" % (ok, failed, skipped))
    return 0 if failed == 0 else 1


def make_folder(path):
    """Creates the folder and its parents as this user's, writable by no one
    else (the run-time refuses libraries in folders others could write)."""
    missing = []
    p = os.path.abspath(path)
    while not os.path.isdir(p):
        missing.append(p)
        parent = os.path.dirname(p)
        if parent == p:
            break
        p = parent
    for d in reversed(missing):
        try:
            os.mkdir(d, 0o755)
        except FileExistsError:
            pass
        os.chmod(d, 0o755)
    st = os.stat(path)
    if st.st_uid == os.getuid() and st.st_mode & 0o022:
        os.chmod(path, st.st_mode & ~0o022)


def publish(data, final_path):
    """Writes data to final_path through an exclusively created temporary file
    in the same folder and a rename. False when the name is already taken."""
    folder = os.path.dirname(final_path)
    base = os.path.basename(final_path)
    for n in range(1000):
        tmp = os.path.join(folder, ".%s.%d.%d.tmp" % (base, os.getpid(), n))
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC | os.O_NOFOLLOW, 0o644)
        except FileExistsError:
            continue
        try:
            view = memoryview(data)
            while view:
                written = os.write(fd, view)
                view = view[written:]
            os.fchmod(fd, 0o644)
            os.fsync(fd)
        except BaseException:
            os.close(fd)
            os.unlink(tmp)
            raise
        os.close(fd)
        os.rename(tmp, final_path)
        return True
    raise OSError("no temporary name free beside %s" % final_path)


def first_error(text):
    for line in text.splitlines():
        if "error" in line:
            return line.strip()
    for line in text.splitlines():
        if line.strip():
            return line.strip()
    return "no compiler output"


def compile_unit(args, c_path, out_path):
    include = args.runtime_include
    if args.compiler == "tcc":
        tcc = args.tcc or "tcc"
        cmd = [tcc, "-shared", "-w", "-I", include, "-o", out_path, c_path]
    else:
        gcc = args.gcc or "gcc"
        cmd = [gcc, "-O1", "-fPIC", "-shared", "-fno-strict-aliasing", "-fwrapv", "-w", "-I", include,
               "-o", out_path, c_path]
    try:
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=COMPILE_TIMEOUT_S)
    except (OSError, subprocess.TimeoutExpired) as e:
        return False, str(e)
    if proc.returncode != 0:
        return False, (proc.stdout + proc.stderr) or ("exit status %d" % proc.returncode)
    return True, ""


def main():
    p = argparse.ArgumentParser(description="Compile captured overlay code into the overlay cache.")
    p.add_argument("--captures", required=True)
    p.add_argument("--game-toml", required=True)
    p.add_argument("--recompiler", required=True)
    p.add_argument("--runtime-include", required=True)
    p.add_argument("--project-root", required=True)
    p.add_argument("--out-dir", required=True)
    p.add_argument("--compiler", required=True, choices=["gcc", "tcc"])
    p.add_argument("--gcc")
    p.add_argument("--tcc")
    p.add_argument("--cps", action="store_true", help="accepted and ignored (range mode is not built)")
    p.add_argument("--precise-slices", action="store_true",
                   help="every compiled block asks the run-time's precise-slice gate first")
    p.add_argument("--pgxp", action="store_true",
                   help="compiled code reports its instructions to the PGXP hooks")
    args = p.parse_args()

    if not os.path.isfile(args.captures):
        say("compile_overlays: no capture store at %s yet; nothing to compile" % args.captures)
        return result(0, 0, 0)
    for what, path in (("recompiler", args.recompiler), ("runtime include folder", args.runtime_include)):
        if not os.path.exists(path):
            say("SHARD FAIL [toolchain] %s missing: %s" % (what, path))
            return result(0, 1, 0)

    signal.signal(signal.SIGTERM, stopped)
    work = tempfile.mkdtemp(prefix="kestralon-overlays-")
    try:
        try:
            proc = subprocess.run(
                [args.recompiler, "--captures", args.captures, "--game-toml", args.game_toml,
                 "--out-dir", args.out_dir, "--compiler", args.compiler, "--work", work]
                + (["--precise-slices"] if args.precise_slices else [])
                + (["--pgxp"] if args.pgxp else []),
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TRANSLATE_TIMEOUT_S)
        except (OSError, subprocess.TimeoutExpired) as e:
            say("SHARD FAIL [translate] %s: %s" % (args.captures, e))
            return result(0, 1, 0)
        if proc.returncode != 0:
            for line in proc.stderr.splitlines():
                say(line)
            say("SHARD FAIL [translate] %s: %s" % (args.captures, first_error(proc.stderr)))
            return result(0, 1, 0)

        tag_dir = None
        units = []
        skipped = 0
        for line in proc.stdout.splitlines():
            parts = line.split(" ")
            if parts[0] == "TAG":
                tag_dir = line[4:]
            elif parts[0] == "UNIT" and len(parts) == 5:
                units.append((parts[1], parts[2], parts[3]))
            elif parts[0] == "SKIP":
                skipped += 1
            elif parts[0] == "NOTE":
                say("compile_overlays: " + line[5:])
        if tag_dir is None:
            say("SHARD FAIL [translate] %s: the translator named no cache folder" % args.captures)
            return result(0, 1, 0)

        ok = failed = 0
        for name, segment, folder in units:
            stem = "%s.%s" % (name, segment)
            c_path = os.path.join(work, stem + ".c")
            so_tmp = os.path.join(work, stem + ".so")
            good, output = compile_unit(args, c_path, so_tmp)
            if not good:
                prefix = "TCC COMPILE ERROR" if args.compiler == "tcc" else "COMPILE ERROR"
                say("%s: %s" % (prefix, first_error(output)))
                say("SHARD FAIL [compile] %s (%s): the unit stays interpreted" % (name, segment))
                failed += 1
                continue
            dest = os.path.normpath(os.path.join(tag_dir, folder))
            try:
                make_folder(dest)
                final_so = os.path.join(dest, name + ".so")
                if os.path.exists(final_so):
                    skipped += 1
                    continue
                with open(os.path.join(work, stem + ".ranges"), "rb") as f:
                    publish(f.read(), os.path.join(dest, name + ".ranges"))
                with open(so_tmp, "rb") as f:
                    publish(f.read(), final_so)
            except OSError as e:
                say("SHARD FAIL [publish] %s (%s): %s" % (name, segment, e))
                failed += 1
                continue
            say("compile_overlays: %s -> %s" % (stem, final_so))
            ok += 1
        return result(ok, failed, skipped)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        status = main()
    except Stopped as stop:
        # The finally clauses have run: the compiler is ended and the work
        # folder gone. The run-time's exit waits for this process, and the
        # interpreter's own teardown would add several milliseconds to it.
        try:
            sys.stdout.flush()
        except OSError:
            pass
        os._exit(stop.code)
    sys.exit(status)
