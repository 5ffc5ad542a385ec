#!/usr/bin/env python3
"""Runs a scene script through the software table (the reference) and
through another back end's table at each internal scale, and compares the
VRAM words (TOOL: glscene for opengl, vkscene for vulkan).

    run_scene.py TOOL BACKEND SCENE WORK --scales 1,2,4 --rule exact|near|edges [--steps N]
                 [--render-thread] [--windowed MAXDIM]

exact: not one differing word (as cmp reports it).
near: every differing word is within --steps 5-bit steps (default 1) per
channel with the same mask bit, or differs only in coverage: some reference
word at most one pixel away is within that many steps of it.
edges: every differing word is within one 5-bit step per channel with the
same mask bit, except at most max(4, 0.2% of the drawn pixels), and those
only at edges, where the drawn region (the words the software run changed
after the script's checkpoint) meets what was not drawn.

--render-thread (glscene): each scale runs again through the render thread;
its VRAM words and its window's screenshot must equal the direct run's,
byte for byte.

--windowed MAXDIM (glscene): each scale runs again with the GL size limit
lowered to MAXDIM (VRAM at 1x, the displayed area in a high-resolution
window): its VRAM words follow the same rule against the software run, and
its displayed area at the output scale may differ from the full surface's
only by one 5-bit step, or more at no more than 1% of the pixels.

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
    ap.add_argument("--render-thread", action="store_true")
    ap.add_argument("--windowed", type=int, default=0)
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
    def check(label, got):
        """The scene's rule for one run's words; the failures (0 or 1)."""
        differing = sum(1 for r, g in zip(ref, got) if r != g)
        if a.rule == "exact":
            ok = differing == 0
            print("%s %s %s: %d differing VRAM words" % ("ok  " if ok else "FAIL", name, label, differing))
            if not ok:
                show(a.backend, [(i % W, i // W, got[i], ref[i]) for i, (r, g) in enumerate(zip(ref, got)) if r != g])
            return 0 if ok else 1
        if a.rule == "near":
            bad = near_failures(ref, got, a.steps)
            over_one = sum(1 for r, g in zip(ref, got) if steps(r, g) > 1)
            strict = len(near_failures(ref, got, 1)) if a.steps > 1 else len(bad)
            print("%s %s %s: %d differing VRAM words, %d more than one 5-bit step apart (%d of them away "
                  "from an edge), %d beyond %d step(s) away from an edge" %
                  ("ok  " if not bad else "FAIL", name, label, differing, over_one, strict, len(bad), a.steps))
            show(a.backend, bad)
            return 1 if bad else 0
        beyond = [i for i, (r, g) in enumerate(zip(ref, got)) if r != g and steps(r, g) > 1]
        limit = max(4, sum(drawn) * 2 // 1000)
        inner = [i for i in beyond if not at_edge(drawn, i)]
        ok = len(beyond) <= limit and not inner
        print("%s %s %s: %d differing VRAM words, %d beyond one 5-bit step (at most %d of %d drawn), "
              "%d of them away from an edge" % ("ok  " if ok else "FAIL", name, label, differing, len(beyond),
                                                limit, sum(drawn), len(inner)))
        show(a.backend, [(i % W, i // W, got[i], ref[i]) for i in (inner or beyond)])
        return 0 if ok else 1

    def glrun(scale, tag, extra):
        """One run of the back end: (words, output) or None after a failure
        (printed); SKIP when it cannot run here."""
        path = os.path.join(a.work, "%s_%s_%sx%s.bin" % (name, a.backend, scale, tag))
        code, out = run([a.tool, "--backend", a.backend, "--scale", scale, "--out", path] + extra + [a.scene])
        if code == SKIP:
            return SKIP
        if code != 0:
            print("FAIL %s %sx%s run (%d): %s" % (a.backend, scale, tag, code, out))
            return None
        if "vram_diff" in out and "vram_diff 0" not in out:
            print("FAIL %s %sx%s: the read-back differs from the GPU side: %s" % (a.backend, scale, tag, out.strip()))
            return None
        return path, out

    def same_file(p, q):
        return open(p, "rb").read() == open(q, "rb").read()

    failures = 0
    for scale in a.scales.split(","):
        extra = []
        base = os.path.join(a.work, "%s_%s_%sx" % (name, a.backend, scale))
        if a.render_thread:
            extra += ["--shot", base + ".png"]
        if a.windowed:
            extra += ["--hires", base + ".hires"]
        r = glrun(scale, "", extra)
        if r == SKIP:
            print("SKIP no X server or %s" % a.backend)
            return SKIP
        if r is None:
            failures += 1
            continue
        path, _ = r
        failures += check("%sx" % scale, words(path))
        if a.render_thread:
            rt = glrun(scale, "_rt", ["--render-thread", "--shot", base + "_rt.png"])
            if rt in (None, SKIP):
                failures += 1
                continue
            rt_path, rt_out = rt
            same_vram = same_file(path, rt_path)
            same_shot = same_file(base + ".png", base + "_rt.png")
            records = rt_out.split("render_thread records ")[-1].split()[0] if "render_thread records" in rt_out else "?"
            ok = same_vram and same_shot and records not in ("?", "0")
            print("%s %s %sx through the render thread (%s records): VRAM %s, screenshot %s" % (
                "ok  " if ok else "FAIL", name, scale, records, "identical" if same_vram else "DIFFERS",
                "identical" if same_shot else "DIFFERS"))
            failures += 0 if ok else 1
        if a.windowed:
            wr = glrun(scale, "_win", ["--max-dim", str(a.windowed), "--hires", base + "_win.hires"])
            if wr in (None, SKIP):
                failures += 1
                continue
            win_path, win_out = wr
            if "windowed" not in win_out:
                print("FAIL %s %sx: no high-resolution window under a %d limit: %s" % (name, scale, a.windowed,
                                                                                       win_out.strip()))
                failures += 1
                continue
            failures += check("%sx windowed" % scale, words(win_path))
            full = open(base + ".hires", "rb").read()
            tile = open(base + "_win.hires", "rb").read()
            n = len(full) // 4
            # Two empty pictures would agree in every pixel: the full surface
            # must hold some.
            count = n > 0 and len(tile) // 4 == n
            far = 0
            differing = 0
            if count:
                fw = struct.unpack("<%dI" % n, full)
                tw = struct.unpack("<%dI" % n, tile)
                for p, q in zip(fw, tw):
                    if p == q:
                        continue
                    differing += 1
                    if max(abs(((p >> s) & 255) // 8 - ((q >> s) & 255) // 8) for s in (0, 8, 16)) > 1:
                        far += 1
            ok = count and far * 100 <= n
            print("%s %s %sx: the window's picture against the full surface's: %d of %d pixels differ, %d by more "
                  "than one 5-bit step (%d and %d bytes)" % ("ok  " if ok else "FAIL", name, scale, differing, n, far,
                                                        len(full), len(tile)))
            failures += 0 if ok else 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
