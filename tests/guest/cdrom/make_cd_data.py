#!/usr/bin/env python3
"""The 300 KiB file the CD-reading guest loads from its test disc, and the
header that tells the guest its size and CRC-32.

  make_cd_data.py OUT_FILE OUT_HEADER

The bytes come from a fixed linear congruential sequence, so every build
makes the same file; the CRC-32 is the standard one (zlib's).
"""
import sys
import zlib

SIZE = 300 * 1024


def main():
    out, header = sys.argv[1], sys.argv[2]
    data = bytearray(SIZE)
    x = 0x4B455354
    for i in range(SIZE):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        data[i] = (x >> 16) & 0xFF
    with open(out, "wb") as f:
        f.write(data)
    with open(header, "w") as f:
        f.write("/* Made by make_cd_data.py: the file on the CD-reading guest's disc. */\n")
        f.write("#define CD_DATA_NAME \"READ300K.BIN;1\"\n")
        f.write("#define CD_DATA_SIZE %du\n" % SIZE)
        f.write("#define CD_DATA_CRC 0x%08Xu\n" % zlib.crc32(bytes(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
