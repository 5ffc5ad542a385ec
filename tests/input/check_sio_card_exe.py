#!/usr/bin/env python3
"""Runs the serial-port guest in the real program and checks the card file.

usage: check_sio_card_exe.py EXE ROM [NAME=VALUE ...]

Starts `EXE --headless --no-launcher --bios ROM --data-dir DATA` in a private
folder, with the environment's PSX_ switches replaced by the NAME=VALUE
pairs given (the reference pad and card models, say). The guest writes a pattern to sector 64 of card 1 through its own
serial-port routine, reads it back and ends with BREAK code 1. Then bytes
8,192-8,319 of DATA/card1.mcd must be the pattern and every other byte the
freshly formatted image, worked out here from the card format.
"""
import os
import re
import subprocess
import sys
import tempfile

SECTOR = 128
CARD = 1024 * SECTOR


def frame(head):
    """A 128-byte frame: `head`, zeros, and the XOR of bytes 0-126 last."""
    data = bytearray(SECTOR)
    data[: len(head)] = head
    x = 0
    for b in data[: SECTOR - 1]:
        x ^= b
    data[SECTOR - 1] = x
    return bytes(data)


def formatted_card():
    header = frame(b"MC")
    image = bytearray()
    image += header
    for _ in range(1, 16):
        image += frame(bytes([0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF]))
    for _ in range(16, 36):
        image += frame(bytes([0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF]))
    image += bytes(27 * SECTOR)
    image += header
    image += b"\xff" * (CARD - len(image))
    assert len(image) == CARD
    return bytes(image)


def main():
    exe, rom = sys.argv[1], sys.argv[2]
    extra = dict(arg.split("=", 1) for arg in sys.argv[3:])
    with tempfile.TemporaryDirectory(prefix="kestralon-sio-") as work:
        data = os.path.join(work, "data")
        env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
        env.update(extra)
        run = subprocess.run([exe, "--headless", "--no-launcher", "--bios", rom, "--data-dir", data],
                             cwd=work, env=env, capture_output=True, text=True, timeout=90)
        crash = os.path.join(work, "psx_crash.txt")
        text = open(crash).read() if os.path.exists(crash) else ""
        m = re.search(r"code=0x([0-9A-F]{5})", text)
        if run.returncode != 1 or not m or int(m.group(1), 16) != 1:
            print("the guest did not pass: status %d, %r\n%s\n%s" % (run.returncode, text, run.stdout[-2000:],
                                                                     run.stderr[-2000:]))
            return 1
        card = open(os.path.join(data, "card1.mcd"), "rb").read()
        expected = bytearray(formatted_card())
        expected[64 * SECTOR: 65 * SECTOR] = bytes((i * 37 + 11) & 0xFF for i in range(SECTOR))
        if len(card) != CARD:
            print("card1.mcd is %d bytes" % len(card))
            return 1
        wrong = [i for i in range(CARD) if card[i] != expected[i]]
        if wrong:
            print("card1.mcd differs at %d bytes, first at %d: %02x, expected %02x" %
                  (len(wrong), wrong[0], card[wrong[0]], expected[wrong[0]]))
            return 1
        leftovers = [n for n in os.listdir(data) if ".tmp." in n]
        if leftovers:
            print("temporary files left:", leftovers)
            return 1
    print("card1.mcd holds the guest's sector 64 and the formatted image elsewhere")
    return 0


if __name__ == "__main__":
    sys.exit(main())
