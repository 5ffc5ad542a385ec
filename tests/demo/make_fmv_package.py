#!/usr/bin/python3
"""Makes the demo movie's FMV replacement package, as a pack author would ship
it: a zip (made with `zip`) of the folder the program reads (fmv_hd/ beside
it, or PSX_FMV_HD_DIR):

  liste.txt               the movie list: DEMO
  DEMO/index.bin          "FMVHD003" (written with struct): the signatures of
                          the reference decoder's pictures of the demo's
                          frames (16 x 12 cells), the frame table from the
                          stream's layout (tests/fixtures/demo_movie.py:
                          frame i is on screen from group i + 1's first
                          sector), the stream's first sector as its range
  DEMO/frames/%06d.png    the HD frames: each picture at twice the size,
                          marked "HD" (python3-pil)

  make_fmv_package.py --facts DEMO_TXT --out ZIP

DEMO_TXT is the demo disc's facts file (demo.txt beside demo.cue). Run with
Debian's /usr/bin/python3 (python3-numpy, python3-pil).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
import demo_movie  # noqa: E402

GRID_W, GRID_H = 16, 12


def facts(path):
    out = {}
    with open(path) as f:
        for line in f:
            k, _, v = line.strip().partition("=")
            out[k] = int(v) if v.isdigit() else v
    return out


def index_bytes(stream_lba, group):
    w, h = demo_movie.WIDTH, demo_movie.HEIGHT
    header = b"FMVHD003" + struct.pack(
        "<IIIIIIIIIIiiii",
        demo_movie.FRAMES, GRID_W, GRID_H,
        1,              # one HD frame per source frame
        0, 1,           # no sub-frame timing
        w, h, w, h,     # the picture fills the reference frame
        -1, -1,         # centred
        stream_lba, stream_lba)
    signatures = b"".join(demo_movie.signature(demo_movie.reference(demo_movie.encode(f)), GRID_W, GRID_H)
                          for f in range(demo_movie.FRAMES))
    table = b"".join(struct.pack("<I", s) for s in demo_movie.frame_table(stream_lba, group))
    return header + signatures + table


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--facts", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    f = facts(a.facts)
    if f.get("movie_frames") != demo_movie.FRAMES:
        raise SystemExit("make_fmv_package: the disc's movie is not this script's")
    work = tempfile.mkdtemp(prefix="kestralon_fmv_")
    try:
        root = os.path.join(work, "fmv_hd")
        frames = os.path.join(root, "DEMO", "frames")
        os.makedirs(frames)
        with open(os.path.join(root, "liste.txt"), "w", newline="\n") as out:
            out.write("DEMO\n")
        with open(os.path.join(root, "DEMO", "index.bin"), "wb") as out:
            out.write(index_bytes(f["movie_lba"], f["movie_group"]))
        for n in range(demo_movie.FRAMES):
            Image.fromarray(demo_movie.hd_picture(n), "RGB").save(os.path.join(frames, "%06d.png" % n))
        target = os.path.abspath(a.out)
        tmp = target + ".tmp.zip"
        if os.path.exists(tmp):
            os.remove(tmp)
        subprocess.run(["zip", "-q", "-r", "-X", tmp, "fmv_hd"], cwd=work, check=True)
        os.replace(tmp, target)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
