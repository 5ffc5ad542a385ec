#!/usr/bin/env python3
"""Runs a scene script through the software table and through the Vulkan
table at each internal scale (vkscene) and compares the VRAM words.

    run_scene.py VKSCENE SCRIPT WORKDIR --scales 1,2,4 --rule exact|near

exact: every word equal. near: every differing word within one 5-bit step
per channel with the same mask bit, except at most max(4, 0.2% of the drawn
pixels), and those only at edges: where the drawn region (the words the
software run changed after the script's checkpoint) meets what was not
drawn. Status 0 when the rule holds at every scale, 1 when not, 77 when
there is no X server or Vulkan device."""
import argparse
import os
import struct
import subprocess
import sys

SKIP = 77
W, H = 1024, 512


def run(tool, backend, scale, script, out):
    r = subprocess.run([tool, "--backend", backend, "--scale", str(scale), "--out", out, script],
                       capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def words(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != W * H * 2:
        raise ValueError("%s: %d bytes" % (path, len(data)))
    return struct.unpack("<%dH" % (W * H), data)


def channels(v):
    return v & 31, (v >> 5) & 31, (v >> 10) & 31


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("script")
    ap.add_argument("work")
    ap.add_argument("--scales", default="1")
    ap.add_argument("--rule", choices=("exact", "near"), default="exact")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    name = os.path.splitext(os.path.basename(args.script))[0]
    ref_path = os.path.join(args.work, name + ".software.bin")
    rc, out = run(args.tool, "software", 1, args.script, ref_path)
    if rc != 0:
        print("FAIL: software run of %s (status %d)\n%s" % (name, rc, out))
        return 1
    ref = words(ref_path)
    drawn = None
    if os.path.exists(ref_path + ".pre"):
        pre = words(ref_path + ".pre")
        drawn = [ref[i] != pre[i] for i in range(W * H)]
    if args.rule == "near" and drawn is None:
        print("FAIL: %s has no checkpoint before its drawing" % name)
        return 1
    failures = 0
    for scale in [int(s) for s in args.scales.split(",")]:
        path = os.path.join(args.work, "%s.vulkan%d.bin" % (name, scale))
        rc, out = run(args.tool, "vulkan", scale, args.script, path)
        if rc == SKIP:
            print("SKIP: %s" % out.strip())
            return SKIP
        if rc != 0:
            print("FAIL: Vulkan run of %s at %dx (status %d)\n%s" % (name, scale, rc, out))
            failures += 1
            continue
        got = words(path)
        diff = [i for i in range(W * H) if got[i] != ref[i]]
        if args.rule == "exact":
            ok = not diff
            detail = ", ".join("(%d,%d) %04X not %04X" % (i % W, i // W, got[i], ref[i]) for i in diff[:6])
            print("%s: %s at %dx: %d differing words%s" % ("ok" if ok else "FAIL", name, scale, len(diff),
                                                            (": " + detail) if diff else ""))
            failures += 0 if ok else 1
            continue
        beyond = []
        for i in diff:
            a, b = channels(got[i]), channels(ref[i])
            if (got[i] ^ ref[i]) & 0x8000 or max(abs(x - y) for x, y in zip(a, b)) > 1:
                beyond.append(i)
        n_drawn = sum(drawn)
        limit = max(4, n_drawn * 2 // 1000)

        def edge(i):
            x, y = i % W, i // W
            seen = set()
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    xx, yy = x + dx, y + dy
                    if 0 <= xx < W and 0 <= yy < H:
                        seen.add(drawn[yy * W + xx])
            return len(seen) == 2

        inner = [i for i in beyond if not edge(i)]
        ok = len(beyond) <= limit and not inner
        detail = ", ".join("(%d,%d) %04X not %04X" % (i % W, i // W, got[i], ref[i]) for i in (inner or beyond)[:6])
        print("%s: %s at %dx: %d words differ, %d beyond one step (limit %d of %d drawn), %d of them inside%s" % (
            "ok" if ok else "FAIL", name, scale, len(diff), len(beyond), limit, n_drawn, len(inner),
            (": " + detail) if beyond else ""))
        failures += 0 if ok else 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
