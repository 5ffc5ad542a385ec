#!/usr/bin/env python3
"""Builds a 512 KiB guest ROM image: a boot stub at 0xBFC00000 and one PS-X EXE
stored at ROM offset 0x10000, which the stub copies to its text address before
jumping to its entry point.

--crc forges the image: the four spare bytes at the end of the ROM are chosen so
that the CRC-32 of the whole file equals the given value (the run-time accepts
only BIOS images it knows by size and CRC-32, so tests need a forged copy).
--size makes an image of another size (the tests of images the memory bus must
refuse).
"""
import argparse
import sys
import zlib

ROM_SIZE = 512 * 1024
EXE_OFFSET = 0x10000
SPARE_OFFSET = ROM_SIZE - 4

_TABLE = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    _TABLE.append(c)
_BY_TOP = {v >> 24: i for i, v in enumerate(_TABLE)}


def crc_raw(state: int, data: bytes) -> int:
    for b in data:
        state = (state >> 8) ^ _TABLE[(state ^ b) & 0xFF]
    return state


def forge_patch(state_before: int, state_after: int) -> bytes:
    """Four bytes that take the raw CRC state from state_before to state_after."""
    s = state_after
    idx = []
    for _ in range(4):
        j = _BY_TOP[s >> 24]
        idx.append(j)
        s = ((s ^ _TABLE[j]) << 8) & 0xFFFFFFFF
    idx.reverse()
    out = bytearray()
    s = state_before
    for j in idx:
        b = (s ^ j) & 0xFF
        out.append(b)
        s = (s >> 8) ^ _TABLE[j]
    assert s == state_after
    return bytes(out)


def make_rom(stub: bytes, exe: bytes, crc: int | None, size: int = ROM_SIZE) -> bytes:
    spare = size - 4
    if len(stub) > EXE_OFFSET:
        raise SystemExit(f"mkrom: boot stub is {len(stub)} bytes (at most {EXE_OFFSET})")
    if EXE_OFFSET + len(exe) > spare:
        raise SystemExit(f"mkrom: PS-X EXE of {len(exe)} bytes does not fit the ROM")
    rom = bytearray(size)
    rom[0:len(stub)] = stub
    rom[EXE_OFFSET:EXE_OFFSET + len(exe)] = exe
    if crc is not None:
        before = crc_raw(0xFFFFFFFF, bytes(rom[:spare]))
        rom[spare:] = forge_patch(before, crc ^ 0xFFFFFFFF)
        assert zlib.crc32(bytes(rom)) == crc
    return bytes(rom)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("stub", help="flat boot stub binary")
    ap.add_argument("exe", help="PS-X EXE to embed")
    ap.add_argument("output")
    ap.add_argument("--crc", type=lambda s: int(s, 0), help="forge the image to this CRC-32")
    ap.add_argument("--size", type=lambda s: int(s, 0), default=ROM_SIZE, help="image size in bytes")
    a = ap.parse_args()
    with open(a.stub, "rb") as f:
        stub = f.read()
    with open(a.exe, "rb") as f:
        exe = f.read()
    if exe[:8] != b"PS-X EXE":
        raise SystemExit(f"mkrom: {a.exe} is not a PS-X EXE")
    with open(a.output, "wb") as f:
        f.write(make_rom(stub, exe, a.crc, a.size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
