#!/usr/bin/env python3
"""Builds a marker route's checkpoints from a first run: the
"input_route_marker:" lines give each marker's frame, kind, cycle and RAM
digest; the dumped RAM gives the page hashes (and must match the digest).

usage: route_markers.py LINES RAM CYCLE_DELTA OUT"""
import hashlib
import re
import struct
import sys

sys.path.insert(0, __import__("os").path.dirname(__file__))
from mkroute import digital, entry, fnv1a64, marker, route_v3  # noqa: E402


def main():
    lines, ram_path, delta, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    ram = open(ram_path, "rb").read()[:2097152]
    pages = b"".join(struct.pack("<Q", fnv1a64(ram[i * 4096:(i + 1) * 4096])) for i in range(512))
    entries = []
    for m in re.finditer(r"^input_route_marker: frame=(\d+) kind=(\w+) cycle=(\d+) ram_sha256=([0-9a-f]{64})",
                         open(lines).read(), re.M):
        frame, kind, cycle, digest = int(m.group(1)), m.group(2), int(m.group(3)), m.group(4)
        if hashlib.sha256(ram).hexdigest() != digest:
            sys.exit("the dumped RAM does not give the marker's digest")
        entries.append(marker(frame, 1 if kind == "menu" else 2))
        entries.append(entry(0x80000111, struct.pack("<IIQ", frame, 0, cycle + delta) + bytes.fromhex(digest) + pages))
    open(out, "wb").write(route_v3(8, 4, digital([0xFFFF] * 4), entries))


if __name__ == "__main__":
    main()
