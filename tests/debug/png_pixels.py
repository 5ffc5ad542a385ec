#!/usr/bin/env python3
"""Decodes an 8-bit RGB PNG with stored or compressed IDAT data and prints
"W H" and then the hex colour of each pixel named on the command line as X,Y.
Independent of the writer under test: only the standard library is used."""
import struct
import sys
import zlib


def decode(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, "crc"
        if kind == b"IHDR":
            width, height, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype == 2
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    assert len(raw) == stride * height
    return width, height, raw, stride


def main():
    width, height, raw, stride = decode(sys.argv[1])
    out = [f"{width} {height}"]
    for spec in sys.argv[2:]:
        x, y = (int(v) for v in spec.split(","))
        row = raw[y * stride:(y + 1) * stride]
        assert row[0] == 0
        r, g, b = row[1 + 3 * x:4 + 3 * x]
        out.append(f"{r:02x}{g:02x}{b:02x}")
    print(" ".join(out))


if __name__ == "__main__":
    main()
