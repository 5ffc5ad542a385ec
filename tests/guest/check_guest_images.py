#!/usr/bin/env python3
"""Checks the guest images the build made: PS-X EXE headers agree with the ELF
(entry point and load address as readelf reports them), ROMs are exactly
524,288 bytes (524,287 for the *.short.rom images), forged ROMs have exactly
the requested CRC-32, and the plain ROMs the test BIOS back end's CRC-32
(argument 3)."""
import pathlib
import re
import struct
import subprocess
import sys
import zlib

guest_dir = pathlib.Path(sys.argv[1])
test_rom_crc = int(sys.argv[3], 0)
sys.path.insert(0, sys.argv[2])
import mkrom  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def readelf_facts(elf):
    out = subprocess.run(["mipsel-linux-gnu-readelf", "-h", "-l", str(elf)],
                         check=True, capture_output=True, text=True).stdout
    entry = int(re.search(r"Entry point address:\s+(0x[0-9a-f]+)", out).group(1), 16)
    loads = [int(m.group(1), 16) for m in re.finditer(r"^\s+LOAD\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)", out, re.M)]
    return entry, min(loads)


exes = sorted(guest_dir.glob("*.exe"))
check(exes, "no guest PS-X EXE was built")
for exe in exes:
    data = exe.read_bytes()
    check(data[:8] == b"PS-X EXE", f"{exe.name}: magic")
    pc, gp, text, size = struct.unpack_from("<IIII", data, 0x10)
    check(len(data) == 0x800 + size and size % 0x800 == 0, f"{exe.name}: text size {size:#x} vs file {len(data):#x}")
    entry, load = readelf_facts(exe.with_suffix(".elf"))
    check(pc == entry, f"{exe.name}: pc {pc:#x} != ELF entry {entry:#x}")
    check(text == load, f"{exe.name}: text {text:#x} != ELF load address {load:#x}")
    check(data[0x800:0x800 + 4] == exe.with_suffix(".bin").read_bytes()[:4], f"{exe.name}: text bytes")

roms = sorted(guest_dir.glob("*.rom"))
check(roms, "no guest ROM was built")
for rom in roms:
    data = rom.read_bytes()
    short = rom.name.endswith(".short.rom")
    check(len(data) == (524287 if short else 524288), f"{rom.name}: {len(data)} bytes")
    check(data[:4] == (guest_dir / "boot_stub.bin").read_bytes()[:4], f"{rom.name}: boot stub at offset 0")
    check(data[mkrom.EXE_OFFSET:mkrom.EXE_OFFSET + 8] == b"PS-X EXE", f"{rom.name}: embedded EXE")
    m = re.search(r"\.crc([0-9a-f]{8})\.rom$", rom.name)
    if m:
        check(zlib.crc32(data) == int(m.group(1), 16), f"{rom.name}: CRC-32 {zlib.crc32(data):#010x}")
    elif not short:
        check(zlib.crc32(data) == test_rom_crc, f"{rom.name}: CRC-32 {zlib.crc32(data):#010x}")

# The forging itself, over targets that exercise every byte position.
base = bytes(range(256)) * 4
for target in (0, 0xFFFFFFFF, 0x37157331, 0x12345678, 0xDEADBEEF):
    before = mkrom.crc_raw(0xFFFFFFFF, base)
    patched = base + mkrom.forge_patch(before, target ^ 0xFFFFFFFF)
    check(zlib.crc32(patched) == target, f"forge to {target:#010x}")

for f in failures:
    print("FAIL:", f)
print(f"checked {len(exes)} EXE(s), {len(roms)} ROM(s)")
sys.exit(1 if failures else 0)
