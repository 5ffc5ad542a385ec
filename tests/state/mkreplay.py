#!/usr/bin/env python3
"""Writes PSXRTI3 replay files with Python's struct, independently of the
program's writer, so the reader is checked against the format itself.

usage: mkreplay.py OUT CASE

CASE is "valid" (a power-on replay of 120 frames with an empty card set,
settings, digests, a name and its END marker and checkpoint) or one of the
faults below, each a small change of the valid file."""
import hashlib
import struct
import sys

PIN = "0123456789abcdef0123456789abcdef01234567"


def entry(tag, payload, fill=b""):
    pad = (4 - len(payload) % 4) % 4
    body = payload + (fill if fill else b"\0" * pad)
    return struct.pack("<II", tag, len(payload)) + body


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def checkpoint(frame, cycle, ram):
    hashes = {}
    pages = b""
    for i in range(512):
        page = ram[i * 4096:(i + 1) * 4096]
        if page not in hashes:
            hashes[page] = fnv1a64(page)
        pages += struct.pack("<Q", hashes[page])
    return struct.pack("<IIQ", frame, 0, cycle) + hashlib.sha256(ram).digest() + pages


def records(frames, sticks=(0x80, 0x80, 0x80, 0x80), alternate=False):
    out = bytearray()
    for i in range(frames):
        buttons = (0xFFFF if i % 2 == 0 else 0xFFFE) if alternate else 0xFFFF
        s = sticks
        out += struct.pack("<IH4BBB", i + 1, buttons, s[1], s[0], s[3], s[2], 0, 0)
    return bytes(out)


def build(case):
    frames = 65537 if case == "steps_over" else (65536 if case == "steps_full" else 120)
    ram = bytes(2 * 1024 * 1024)  # an all-zero RAM for the END checkpoint
    ents = [
        entry(0x80000101, PIN.encode()),
        entry(0x80000102, b"SLUS_999.99"),
        entry(0x80000104, b"openbios"),
        entry(0x80000105, b"hle"),
        entry(0x80000103, struct.pack("<B3x", 2) + bytes(range(32))),
        entry(0x306, struct.pack("<I", 0)),
        entry(0x307, struct.pack("<I", 0)),
        entry(0x302, b"cd_speed=2\nidle_skip=0\n"),
        entry(0x303, struct.pack("<I", 2) + struct.pack("<5I", 0, 1, 2, 3, 4) + struct.pack("<5I", 60, 5, 6, 7, 8)),
    ]
    if case == "fill_nonzero":
        ents.append(entry(0x80000305, b"Hello", fill=b"\0\x01\0"))
    else:
        ents.append(entry(0x80000305, b"Hello"))
    if case == "skipped_fill":
        ents.append(entry(0x80001234, b"z", fill=b"\0\0\x07"))
    if case == "skipped_ok":
        ents.append(entry(0x80001234, b"zz"))
    if case == "tag_80000107":
        ents.append(entry(0x80000107, b"abcd"))
    if case == "tag_305":
        ents.append(entry(0x305, b"abcd"))
    if case == "end_kind_1":
        ents.append(entry(0x80000110, struct.pack("<IB3x", frames, 1)))
    else:
        ents.append(entry(0x80000110, struct.pack("<IB3x", frames, 3)))
    ents.append(entry(0x80000111, checkpoint(frames, 123456, ram)))
    ext = b"".join(ents)
    if case == "stray_four":
        ext += b"\0\0\0\0"
    sticks = (0x10, 0x20, 0x30, 0x40) if case == "sticks" else (0x80, 0x80, 0x80, 0x80)
    recs = records(frames, sticks, alternate=case in ("steps_over", "steps_full"))
    data = b"PSXRTI3\0" + struct.pack("<IIIII", 3, 12, frames, 0, len(ext)) + ext + recs
    if case == "plus_one":
        data += b"\0"
    if case == "minus_one":
        data = data[:-1]
    return data


def main():
    out, case = sys.argv[1], sys.argv[2]
    with open(out, "wb") as f:
        f.write(build(case))


if __name__ == "__main__":
    main()
