#!/usr/bin/env python3
"""Reads a machine snapshot file the way an independent tool would: the
36-byte header, the section table, and every compressed payload inflated with
Python's own zlib. Prints one line per section and exits non-zero on the first
fault.

    check_snapshot.py FILE [--order 1,2,23,...] [--bios HEX] [--entry HEX]
"""
import argparse
import struct
import sys
import zlib


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--order", default="")
    ap.add_argument("--bios", default="")
    ap.add_argument("--entry", default="")
    args = ap.parse_args()
    data = open(args.file, "rb").read()
    if len(data) < 36:
        sys.exit("short file")
    (magic, version, bios, entry, codegen, abi, codegen_ver, count, cookie) = struct.unpack_from("<9I", data, 0)
    if data[:4] != b"BXSP":
        sys.exit("magic %r" % data[:4])
    checks = [("version", version, 17), ("codegen hash", codegen, 0x68AD6057), ("abi tag", abi, 37),
              ("codegen version", codegen_ver, 19)]
    if args.bios:
        checks.append(("bios", bios, int(args.bios, 16)))
    if args.entry:
        checks.append(("entry", entry, int(args.entry, 16)))
    for name, got, want in checks:
        if got != want:
            sys.exit("%s %#x, want %#x" % (name, got, want))
    at = 36
    ids = []
    for _ in range(count):
        sid, flag, length = struct.unpack_from("<IIQ", data, at)
        at += 16
        payload = data[at:at + length]
        if len(payload) != length:
            sys.exit("section %d runs past the end" % sid)
        at += length
        if flag == 1:
            (raw,) = struct.unpack_from("<I", payload, 0)
            stream = payload[4:]
            if stream[:2] != b"\x78\x01":
                sys.exit("section %d: zlib header %s" % (sid, stream[:2].hex()))
            body = zlib.decompress(stream)
            if len(body) != raw:
                sys.exit("section %d inflates to %d bytes, not %d" % (sid, len(body), raw))
            print("section %d compressed %d -> %d" % (sid, length, raw))
        elif flag == 0 and sid == 32:
            # The CRC-32 of everything before this section's entry.
            if length != 4:
                sys.exit("section 32 of %d bytes" % length)
            (want,) = struct.unpack_from("<I", payload, 0)
            got = zlib.crc32(data[:at - length - 16]) & 0xFFFFFFFF
            if got != want:
                sys.exit("section 32: CRC-32 %08x, the file's bytes give %08x" % (want, got))
            print("section 32 stored 4, CRC-32 matches")
        elif flag == 0:
            print("section %d stored %d" % (sid, length))
        else:
            sys.exit("section %d flag %d" % (sid, flag))
        ids.append(sid)
    if at != len(data):
        sys.exit("%d bytes after the last section" % (len(data) - at))
    if args.order:
        want = [int(x) for x in args.order.split(",")]
        if ids != want:
            sys.exit("order %s, want %s" % (ids, want))
    print("ok %d sections" % count)


if __name__ == "__main__":
    main()
