#!/usr/bin/env python3
"""Writes input-route files (PSXRTI1, PSXRTI2, PSXRTI3) with Python's struct,
independently of the program, so admission is checked against the format.

usage: mkroute.py OUT_DIR [--seeds]
    writes every case as OUT_DIR/<case>.route and OUT_DIR/cases.tsv (case,
    expected reason or "admit"); with --seeds only the cases of at most
    64 KiB (the fuzz target's seeds) and no table

As a module: entry(), route_v3(), digital(), dualshock(), two_digital(),
marker(), checkpoint(), fnv1a64()."""
import hashlib
import os
import struct
import sys

PIN = "0123456789abcdef0123456789abcdef01234567"


def entry(tag, payload):
    pad = (4 - len(payload) % 4) % 4
    return struct.pack("<II", tag, len(payload)) + payload + b"\0" * pad


def digital(words):
    return b"".join(struct.pack("<IHBB", i + 1, w, 0, 0) for i, w in enumerate(words))


def dualshock(samples):
    """samples: (buttons, (a0, a1, a2, a3) in file order, analog)."""
    return b"".join(struct.pack("<IH4BBB", i + 1, b, *axes, analog, 0) for i, (b, axes, analog) in enumerate(samples))


def two_digital(pairs):
    return b"".join(struct.pack("<IHHHH", i + 1, a, 0, b, 0) for i, (a, b) in enumerate(pairs))


def route_v3(record_size, frames, records, entries=(), extra=b""):
    ext = b"".join(entries)
    head = struct.pack("<8sIIIII", b"PSXRTI3\0", 3, record_size, frames, 0, len(ext))
    return head + ext + records + extra


def route_v1(words):
    return struct.pack("<8sIIII", b"PSXRTI1\0", 1, 8, len(words), 0) + digital(words)


def route_v2(samples):
    return struct.pack("<8sIIII", b"PSXRTI2\0", 2, 12, len(samples), 0) + dualshock(samples)


def marker(frame, kind=2):
    return entry(0x80000110, struct.pack("<IB3x", frame, kind))


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def checkpoint(frame, cycle, ram):
    pages = b"".join(struct.pack("<Q", fnv1a64(ram[i * 4096:(i + 1) * 4096])) for i in range(512))
    return entry(0x80000111, struct.pack("<IIQ", frame, 0, cycle) + hashlib.sha256(ram).digest() + pages)


def identity(count=5):
    tags = [
        entry(0x80000101, PIN.encode()),
        entry(0x80000102, b"SLUS_999.99"),
        entry(0x80000104, b"SCPH1001"),
        entry(0x80000105, b"hle"),
        entry(0x80000103, struct.pack("<B3x", 2) + bytes(range(32))),
    ]
    return tags[:count]


def alternating(n):
    return [0xFFFF if i % 2 == 0 else 0xFFFE for i in range(n)]


def zero_page_checkpoint(frame):
    # A cheap checkpoint: an all-zero RAM digest is enough where only
    # admission is looked at.
    page = fnv1a64(bytes(4096))
    return entry(0x80000111, struct.pack("<IIQ", frame, 0, 0) + hashlib.sha256(bytes(2097152)).digest()
                 + struct.pack("<Q", page) * 512)


def cases():
    ten = digital([0xFFFF] * 10)
    c = {}
    c["admit_v3_digital"] = (route_v3(8, 10, ten), "admit")
    c["admit_v1"] = (route_v1([0xFFFF, 0xFFFE, 0xFFFE]), "admit")
    c["admit_v2"] = (route_v2([(0xFFFF, (0x80,) * 4, 0)] * 3), "admit")
    c["admit_two_pad"] = (route_v3(12, 3, two_digital([(0xFFFF, 0xFFFE)] * 3),
                                   [entry(0x201, struct.pack("<B3xBB", 2, 1, 1))]), "admit")
    # The extension area ends exactly after a tag's fill bytes.
    c["admit_padded_tag"] = (route_v3(8, 10, ten, [entry(0x80000999, b"abcde")]), "admit")
    c["short_extension_entry"] = (route_v3(8, 10, ten, [entry(0x80000999, b"abcd"), b"\0" * 4]),
                                  "short extension entry")
    c["marker_order"] = (route_v3(8, 10, ten, [marker(3), marker(3)]), "marker order")
    c["marker_capacity"] = (route_v3(8, 300, digital([0xFFFF] * 300), [marker(i + 1) for i in range(257)]),
                            "marker capacity")
    c["checkpoint_without_marker"] = (route_v3(8, 10, ten, [zero_page_checkpoint(4), marker(5)]),
                                      "checkpoint without marker")
    c["long_route"] = (route_v3(8, 1000001, digital([0xFFFF] * 1000001)), "long route lacks capacity admission")
    c["step_capacity"] = (route_v3(8, 65537, digital(alternating(65537))), "step capacity")
    capacity = entry(0x204, struct.pack("<II", 1, 4000000))
    c["step_capacity_admitted"] = (route_v3(8, 131073, digital(alternating(131073)), [capacity]), "step capacity")
    c["steps_admitted_full"] = (route_v3(8, 131072, digital(alternating(131072)), [capacity]), "admit")
    c["partial_identity"] = (route_v3(8, 10, ten, identity(4)), "partial identity")
    c["full_identity"] = (route_v3(8, 10, ten, identity(5)), "admit")
    c["event_same_frame"] = (route_v3(8, 10, ten, [entry(0x202, struct.pack("<I", 2) + struct.pack("<IBB2x", 4, 2, 0)
                                                        + struct.pack("<IBB2x", 4, 3, 1))]),
                             "console events require disc set")
    c["event_earlier_frame"] = (route_v3(8, 10, ten, [entry(0x202, struct.pack("<I", 2)
                                                             + struct.pack("<IBB2x", 5, 2, 0)
                                                             + struct.pack("<IBB2x", 4, 3, 1))]),
                                "console event frame/reserved/order")
    c["replay_tag_in_route"] = (route_v3(8, 10, ten, [entry(0x306, struct.pack("<I", 0))]),
                                "unsupported mandatory extension tag")
    c["end_marker_in_route"] = (route_v3(8, 10, ten, [marker(10, 3)]), "marker kind")
    c["trailing_byte"] = (route_v3(8, 10, ten, extra=b"\0"), "file size")
    c["v1_trailing"] = (route_v1([0xFFFF]) + b"\0", "trailing bytes/read error")
    c["bad_magic"] = (b"PSXRTI9\0" + bytes(20), "unsupported route format")
    c["two_pad_reserved"] = (route_v3(12, 1, struct.pack("<IHHHH", 1, 0xFFFF, 1, 0xFFFF, 0),
                                      [entry(0x201, struct.pack("<B3xBB", 2, 1, 1))]), "two-port record reserved")
    c["analog_press"] = (route_v2([(0xFFFF, (0x80,) * 4, 1)]), "physical Analog press is not qualified")
    return c


def main():
    out = sys.argv[1]
    seeds = "--seeds" in sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, (data, expect) in cases().items():
        if seeds and len(data) > 65536:
            continue
        with open(os.path.join(out, name + ".route"), "wb") as f:
            f.write(data)
        lines.append("%s\t%s\n" % (name, expect))
    if not seeds:
        with open(os.path.join(out, "cases.tsv"), "w") as f:
            f.writelines(lines)
    else:
        # The input-update audit's context and decisions files.
        extra = {
            "update_contexts": b"PSXCTX1\0" + struct.pack("<I", 6) + bytes([0, 0, 1, 0, 1, 1]),
            "update_decisions": b"PSX-UPDATE-DECISIONS2\n3 1\n7 2\n8 3\n  12\t0 \n",
        }
        for name, data in extra.items():
            with open(os.path.join(out, name + ".route"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
