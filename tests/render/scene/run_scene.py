#!/usr/bin/env python3
"""Runs a scene script through the software table (the reference) and
through another back end's table at each internal scale, and compares the
VRAM words (TOOL: glscene for opengl, vkscene for vulkan).

    run_scene.py TOOL BACKEND SCENE WORK --scales 1,2,4 --rule exact|near|edges [--steps N]

exact: not one differing word (as cmp reports it).
near: every differing word is within --steps 5-bit steps (default 1) per
channel with the same mask bit, or differs only in coverage: some reference
word at most one pixel away is within that many steps of it.
edges: every differing word is within one 5-bit step per channel with the
same mask bit, except at most max(4, 0.2% of the drawn pixels), and those
only at edges, where the drawn region (the words the software run changed
after the script's checkpoint) meets what was not drawn.

A run that reports "vram_diff N" (the words where the back end's GPU side
and its CPU copy disagree after a read-back) must report 0. Exit 0 when all
hold, 1 otherwise, 77 when the back end cannot run here (no X server or
device).
"""
import argparse
import os
import struct
import subprocess
import sys

SKIP = 77
W, H = 1024, 512


def words(path):
    data = open(path, "rb").read()
    assert len(data) == W * H * 2, "%s: %d bytes" % (path, len(data))
    return struct.unpack("<%dH" % (W * H), data)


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
        x, y = i % W, i // W
        if any(close(ref[yy * W + xx], g, limit)
               for yy in range(max(y - 1, 0), min(y + 2, H))
               for xx in range(max(x - 1, 0), min(x + 2, W))):
            continue
        bad.append((x, y, g, r))
    return bad


def at_edge(drawn, i):
    """Word i has drawn and undrawn words among itself and its neighbours."""
    x, y = i % W, i // W
    seen = {drawn[yy * W + xx] for yy in range(max(y - 1, 0), min(y + 2, H))
            for xx in range(max(x - 1, 0), min(x + 2, W))}
    return len(seen) == 2


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def show(backend, bad):
    for x, y, g, r in bad[:8]:
        print("     (%d,%d) %s %04x software %04x" % (x, y, backend, g, r))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("backend")
    ap.add_argument("scene")
    ap.add_argument("work")
    ap.add_argument("--scales", default="1")
    ap.add_argument("--rule", choices=("exact", "near", "edges"), default="exact")
    ap.add_argument("--steps", type=int, default=1)
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    name = os.path.splitext(os.path.basename(a.scene))[0]
    ref_path = os.path.join(a.work, "%s_%s_software.bin" % (name, a.backend))
    code, out = run([a.tool, "--backend", "software", "--out", ref_path, a.scene])
    if code != 0:
        print("FAIL software run (%d): %s" % (code, out))
        return 1
    ref = words(ref_path)
    drawn = None
    if a.rule == "edges":
        if not os.path.exists(ref_path + ".pre"):
            print("FAIL %s has no checkpoint before its drawing" % name)
            return 1
        pre = words(ref_path + ".pre")
        drawn = [r != p for r, p in zip(ref, pre)]
    failures = 0
    for scale in a.scales.split(","):
        path = os.path.join(a.work, "%s_%s_%sx.bin" % (name, a.backend, scale))
        code, out = run([a.tool, "--backend", a.backend, "--scale", scale, "--out", path, a.scene])
        if code == SKIP:
            print("SKIP no X server or %s: %s" % (a.backend, out.strip()))
            return SKIP
        if code != 0:
            print("FAIL %s %sx run (%d): %s" % (a.backend, scale, code, out))
            failures += 1
            continue
        if "vram_diff" in out and "vram_diff 0" not in out:
            print("FAIL %s %sx: the read-back differs from the GPU side: %s" % (a.backend, scale, out.strip()))
            failures += 1
        got = words(path)
        differing = sum(1 for r, g in zip(ref, got) if r != g)
        if a.rule == "exact":
            cmp = subprocess.run(["cmp", ref_path, path], capture_output=True, text=True)
            ok = differing == 0 and cmp.returncode == 0
            print("%s %s %sx: %d differing VRAM words%s" % ("ok  " if ok else "FAIL", name, scale, differing,
                                                           "" if ok else " (" + cmp.stdout.strip() + ")"))
            if not ok:
                show(a.backend, [(i % W, i // W, got[i], ref[i]) for i, (r, g) in enumerate(zip(ref, got)) if r != g])
                failures += 1
        elif a.rule == "near":
            bad = near_failures(ref, got, a.steps)
            ok = not bad
            over_one = sum(1 for r, g in zip(ref, got) if steps(r, g) > 1)
            strict = len(near_failures(ref, got, 1)) if a.steps > 1 else len(bad)
            print("%s %s %sx: %d differing VRAM words, %d more than one 5-bit step apart (%d of them away "
                  "from an edge), %d beyond %d step(s) away from an edge" %
                  ("ok  " if ok else "FAIL", name, scale, differing, over_one, strict, len(bad), a.steps))
            show(a.backend, bad)
            if bad:
                failures += 1
        else:
            beyond = [i for i, (r, g) in enumerate(zip(ref, got)) if r != g and steps(r, g) > 1]
            limit = max(4, sum(drawn) * 2 // 1000)
            inner = [i for i in beyond if not at_edge(drawn, i)]
            ok = len(beyond) <= limit and not inner
            print("%s %s %sx: %d differing VRAM words, %d beyond one 5-bit step (at most %d of %d drawn), "
                  "%d of them away from an edge" % ("ok  " if ok else "FAIL", name, scale, differing, len(beyond),
                                                    limit, sum(drawn), len(inner)))
            show(a.backend, [(i % W, i // W, got[i], ref[i]) for i in (inner or beyond)])
            if not ok:
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
