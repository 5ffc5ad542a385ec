#!/usr/bin/env python3
"""Runs a glscene script through the software table (the reference) and
through the OpenGL table at each internal scale, and compares the packed VRAM.

    run_scene.py GLSCENE SCENE WORK --scales 1,2,4 --rule exact|near

exact: not one differing word (as cmp reports it). near: every differing word
is within --steps 5-bit steps (default 1) per channel with the same mask bit,
or differs only in coverage: some reference word at most one pixel away is
within that many steps of it. Each OpenGL run must also read back what it drew ("vram_diff 0").
Exit 0 when all hold, 1 otherwise, 77 without an X server.
"""
import argparse
import os
import struct
import subprocess
import sys


def words(path):
    data = open(path, "rb").read()
    assert len(data) == 1024 * 512 * 2, "%s: %d bytes" % (path, len(data))
    return struct.unpack("<%dH" % (1024 * 512), data)


def steps(a, b):
    if (a ^ b) & 0x8000:
        return 99
    return max(abs(((a >> s) & 31) - ((b >> s) & 31)) for s in (0, 5, 10))


def close(a, b, limit=1):
    return steps(a, b) <= limit


def near_failures(ref, got, limit=1):
    bad = []
    for i, (r, g) in enumerate(zip(ref, got)):
        if r == g or close(r, g, limit):
            continue
        x, y = i % 1024, i // 1024
        if any(close(ref[yy * 1024 + xx], g, limit)
               for yy in range(max(y - 1, 0), min(y + 2, 512))
               for xx in range(max(x - 1, 0), min(x + 2, 1024))):
            continue
        bad.append((x, y, g, r))
    return bad


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("glscene")
    ap.add_argument("scene")
    ap.add_argument("work")
    ap.add_argument("--scales", default="1")
    ap.add_argument("--rule", choices=("exact", "near"), default="exact")
    ap.add_argument("--steps", type=int, default=1)
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    name = os.path.splitext(os.path.basename(a.scene))[0]
    ref_path = os.path.join(a.work, name + "_software.bin")
    code, out = run([a.glscene, "--backend", "software", "--out", ref_path, a.scene])
    if code != 0:
        print("FAIL software run (%d): %s" % (code, out))
        return 1
    ref = words(ref_path)
    failures = 0
    for scale in a.scales.split(","):
        gl_path = os.path.join(a.work, "%s_opengl_%sx.bin" % (name, scale))
        code, out = run([a.glscene, "--backend", "opengl", "--scale", scale, "--out", gl_path, a.scene])
        if code == 77:
            print("SKIP no X server or OpenGL: " + out.strip())
            return 77
        if code != 0:
            print("FAIL opengl %sx run (%d): %s" % (scale, code, out))
            failures += 1
            continue
        if "vram_diff 0" not in out:
            print("FAIL opengl %sx: the read-back differs from the GPU side: %s" % (scale, out.strip()))
            failures += 1
        got = words(gl_path)
        differing = sum(1 for r, g in zip(ref, got) if r != g)
        if a.rule == "exact":
            cmp = subprocess.run(["cmp", ref_path, gl_path], capture_output=True, text=True)
            ok = differing == 0 and cmp.returncode == 0
            print("%s %s %sx: %d differing VRAM words%s" % ("ok  " if ok else "FAIL", name, scale, differing,
                                                           "" if ok else " (" + cmp.stdout.strip() + ")"))
            if not ok:
                samples = [(i % 1024, i // 1024, got[i], ref[i]) for i, (r, g) in enumerate(zip(ref, got)) if r != g]
                for x, y, g, r in samples[:8]:
                    print("     (%d,%d) opengl %04x software %04x" % (x, y, g, r))
                failures += 1
        else:
            bad = near_failures(ref, got, a.steps)
            ok = not bad
            over_one = sum(1 for r, g in zip(ref, got) if steps(r, g) > 1)
            strict = len(near_failures(ref, got, 1)) if a.steps > 1 else len(bad)
            print("%s %s %sx: %d differing VRAM words, %d more than one 5-bit step apart (%d of them away "
                  "from an edge), %d beyond %d step(s) away from an edge" %
                  ("ok  " if ok else "FAIL", name, scale, differing, over_one, strict, len(bad), a.steps))
            for x, y, g, r in bad[:8]:
                print("     (%d,%d) opengl %04x software %04x" % (x, y, g, r))
            if bad:
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
