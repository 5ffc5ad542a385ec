#!/usr/bin/env python3
"""prepare_disc.py: converts a raw dump of 2448-byte sectors (2352 bytes of
sector data followed by 96 bytes of subchannel data) into a MODE2/2352
image the run-time mounts: "Velmoraq (USA).bin" and its cue sheet in the
output folder, each written through a temporary file and a rename.

  prepare_disc.py DUMP --out-dir FOLDER

Exit status 0 when both files were written, 1 when the dump is not a whole
number of 2448-byte sectors (or cannot be read), 2 for a wrong command line.
"""
import argparse
import os
import sys

RAW = 2448
SECTOR = 2352
NAME = "Velmoraq (USA)"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dump")
    ap.add_argument("--out-dir", required=True)
    args = ap.parse_args()
    if not os.path.isfile(args.dump):
        print("prepare_disc: %s is not a file" % args.dump, file=sys.stderr)
        return 1
    size = os.path.getsize(args.dump)
    if size == 0 or size % RAW:
        print("prepare_disc: %d bytes is not a whole number of %d-byte sectors" % (size, RAW), file=sys.stderr)
        return 1
    os.makedirs(args.out_dir, exist_ok=True)
    bin_path = os.path.join(args.out_dir, NAME + ".bin")
    cue_path = os.path.join(args.out_dir, NAME + ".cue")
    with open(args.dump, "rb") as src, open(bin_path + ".tmp", "wb") as dst:
        while True:
            sector = src.read(RAW)
            if not sector:
                break
            if len(sector) != RAW:
                print("prepare_disc: the dump changed while it was read", file=sys.stderr)
                return 1
            dst.write(sector[:SECTOR])
    os.replace(bin_path + ".tmp", bin_path)
    with open(cue_path + ".tmp", "w") as f:
        f.write('FILE "%s.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' % NAME)
    os.replace(cue_path + ".tmp", cue_path)
    print("prepare_disc: wrote %s (%d sectors)" % (bin_path, size // RAW))
    return 0


if __name__ == "__main__":
    sys.exit(main())
