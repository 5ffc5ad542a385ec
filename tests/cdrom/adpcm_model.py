#!/usr/bin/env python3
"""An independent decoder of the sound processor's ADPCM as the reference
timing model decodes it, with the published prediction filter pairs
(0, 0), (60, 0), (115, -52), (98, -55), (122, -60): each nibble is scaled by
the block's shift (shifts 13 to 15 give -128 for a negative nibble and 0
otherwise), and each of the two filter products is shifted by 6 on its own
before the sum is clamped to 16 bits.

    adpcm_model.py BLOCKS EXPECT [--seed S]

writes BLOCKS: twenty 16-byte blocks (filters 0 to 4 under shifts 13, 12, 9,
0, 15, 14, ...; random nibbles; the last block ends the sample) and EXPECT:
their 560 decoded samples as signed 16-bit little-endian values, decoded
one after another with the filter history carried across blocks.
"""
import argparse
import random
import struct
import sys

FILTERS = [(0, 0), (60, 0), (115, -52), (98, -55), (122, -60)]
SHIFTS = [13, 12, 9, 0, 15, 14, 4, 13, 11, 13]


def clamp16(v):
    return max(-0x8000, min(0x7FFF, v))


def decode(blocks):
    h1 = h2 = 0
    out = []
    for b in range(0, len(blocks), 16):
        block = blocks[b:b + 16]
        shift, flt = block[0] & 15, block[0] >> 4
        f0, f1 = FILTERS[flt] if flt < 5 else (0, 0)
        for byte in block[2:]:
            for nib in (byte & 15, byte >> 4):
                n = nib - 16 if nib >= 8 else nib
                x = n << (12 - shift) if shift <= 12 else (-128 if n < 0 else 0)
                s = clamp16(x + ((h1 * f0) >> 6) + ((h2 * f1) >> 6))
                h2, h1 = h1, s
                out.append(s)
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("blocks")
    p.add_argument("expect")
    p.add_argument("--seed", type=int, default=5)
    a = p.parse_args()
    rng = random.Random(a.seed)
    blocks = bytearray()
    count = 20
    for k in range(count):
        header = (k % 5) << 4 | SHIFTS[k % len(SHIFTS)]
        flags = 1 if k == count - 1 else 0
        blocks += bytes([header, flags]) + bytes(rng.getrandbits(8) for _ in range(14))
    with open(a.blocks, "wb") as f:
        f.write(blocks)
    samples = decode(blocks)
    with open(a.expect, "wb") as f:
        f.write(struct.pack("<%dh" % len(samples), *samples))
    return 0


if __name__ == "__main__":
    sys.exit(main())
