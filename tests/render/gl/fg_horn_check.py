#!/usr/bin/env python3
"""Horn's closed-form fit (fg_horn_tool) against numpy's SVD (Kabsch) on
random rigid motions of a few hundred points: rotation and shift agree to
1e-9."""
import subprocess
import sys

import numpy as np


def kabsch(a, b):
    ca, cb = a.mean(axis=0), b.mean(axis=0)
    h = (a - ca).T @ (b - cb)
    u, _, vt = np.linalg.svd(h)
    d = np.sign(np.linalg.det(vt.T @ u.T))
    r = vt.T @ np.diag([1.0, 1.0, d]) @ u.T
    return r, cb - r @ ca


def random_rotation(rng, max_angle):
    axis = rng.normal(size=3)
    axis /= np.linalg.norm(axis)
    angle = rng.uniform(-max_angle, max_angle)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * (k @ k)


def main():
    tool = sys.argv[1]
    rng = np.random.default_rng(73)
    for case in range(40):
        n = int(rng.integers(100, 500))
        a = rng.uniform(-200, 200, size=(n, 3)) + np.array([0, 0, 400])
        r = random_rotation(rng, 3.0 if case % 2 else 0.3)
        t = rng.uniform(-50, 50, size=3)
        b = a @ r.T + t + rng.normal(scale=0.01 if case % 4 == 3 else 0.0, size=(n, 3))
        text = "".join("%.17g %.17g %.17g %.17g %.17g %.17g\n" % (*a[i], *b[i]) for i in range(n))
        out = subprocess.run([tool], input=text, capture_output=True, text=True, check=True).stdout.split()
        vals = np.array([float(x) for x in out])
        hr, ht = vals[:9].reshape(3, 3), vals[9:]
        kr, kt = kabsch(a, b)
        if not (np.abs(hr - kr).max() < 1e-9 and np.abs(ht - kt).max() < 1e-9):
            print("case %d (%d points): rotation off by %g, shift off by %g"
                  % (case, n, np.abs(hr - kr).max(), np.abs(ht - kt).max()))
            return 1
    print("40 rigid motions: Horn equals Kabsch to 1e-9")
    return 0


if __name__ == "__main__":
    sys.exit(main())
