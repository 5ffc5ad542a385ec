#!/usr/bin/env python3
"""The VR swapchain colour conversion against its numpy model.

Usage: xr_color_check.py SOURCE RESULT WIDTH HEIGHT FLIP LINEAR GAMMA
SOURCE and RESULT are raw RGBA8 pictures, bottom row first. The model turns
the source upside down when FLIP is 1, applies c^(1/GAMMA) when GAMMA is not
1 and removes the sRGB encoding when LINEAR is 1. Prints the largest channel
difference in 1/255 steps; exit status 0 when it is at most 1.
"""
import sys

import numpy as np


def main():
    src_path, out_path = sys.argv[1], sys.argv[2]
    w, h, flip, linear = (int(v) for v in sys.argv[3:7])
    gamma = float(sys.argv[7])
    src = np.fromfile(src_path, dtype=np.uint8).reshape(h, w, 4).astype(np.float64) / 255.0
    out = np.fromfile(out_path, dtype=np.uint8).reshape(h, w, 4).astype(np.float64)
    if flip:
        src = src[::-1]
    rgb = src[..., :3]
    if gamma != 1.0:
        rgb = np.power(np.maximum(rgb, 0.0), 1.0 / gamma)
    if linear:
        rgb = np.where(rgb <= 0.04045, rgb / 12.92, np.power((rgb + 0.055) / 1.055, 2.4))
    model = np.concatenate([rgb, src[..., 3:]], axis=2) * 255.0
    worst = float(np.max(np.abs(model - out)))
    print(f"{worst:.3f}")
    return 0 if worst <= 1.0 else 1


if __name__ == "__main__":
    sys.exit(main())
