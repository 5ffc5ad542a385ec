#!/usr/bin/env python3
"""Wraps a flat guest binary into a PS-X EXE.

The 2048-byte header carries the published fields: "PS-X EXE" magic at 0x00,
initial pc at 0x10, gp at 0x14, text address at 0x18, text size at 0x1C, stack
base at 0x30 and stack offset at 0x34. The text is padded to whole 2048-byte
sectors, as the format expects.
"""
import argparse
import struct
import sys

HEADER_SIZE = 0x800
SECTOR = 0x800


def make_exe(text: bytes, pc: int, gp: int, text_addr: int, stack_base: int, stack_offset: int) -> bytes:
    padded = text + b"\0" * ((-len(text)) % SECTOR)
    header = bytearray(HEADER_SIZE)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIII", header, 0x10, pc, gp, text_addr, len(padded))
    struct.pack_into("<II", header, 0x30, stack_base, stack_offset)
    marker = b"Sony Computer Entertainment Inc. for North America area"
    header[0x4C:0x4C + len(marker)] = marker
    return bytes(header) + padded


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("input", help="flat binary (objcopy -O binary)")
    ap.add_argument("output")
    ap.add_argument("--text", type=lambda s: int(s, 0), required=True, help="load (text) address")
    ap.add_argument("--pc", type=lambda s: int(s, 0), help="entry point (default: text address)")
    ap.add_argument("--gp", type=lambda s: int(s, 0), default=0)
    ap.add_argument("--stack", type=lambda s: int(s, 0), default=0x801FFF00, help="stack base")
    ap.add_argument("--stack-offset", type=lambda s: int(s, 0), default=0)
    a = ap.parse_args()
    with open(a.input, "rb") as f:
        text = f.read()
    exe = make_exe(text, a.pc if a.pc is not None else a.text, a.gp, a.text, a.stack, a.stack_offset)
    with open(a.output, "wb") as f:
        f.write(exe)
    return 0


if __name__ == "__main__":
    sys.exit(main())
