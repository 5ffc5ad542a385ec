#!/usr/bin/env python3
"""The memory-card manager of the test flavour (its card service stand-in:
editable drafts of the two card files, two backups on Save Card), on a
private X server:

    check_launcher_card_manager.py EXE ROM DISC GAME

  - without the stand-in the save panel offers no manager;
  - with it, "Open Memory Card Manager" shows both cards; the demo's save
    on card 1 is selected, copied to card 2 and card 2 is saved through its
    confirmation;
  - card 2's file then holds the save (read here), card 1 is unchanged, and
    the two backups equal the old card 2 (sha256).

Status 0 when every check holds, 1 otherwise, 77 without an X server.
"""
import hashlib
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "mods", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from demo_mods import run, with_x  # noqa: E402
from ktest_util import pointer_home  # noqa: E402

WINDOW = (1100, 880)
OPEN_MANAGER = (552, 356)
FIRST_SAVE = (200, 397)
COPY_TO_CARD_2 = (311, 679)
SAVE_CARD_2 = (861, 231)
CONFIRM_SAVE = (398, 505)
SAVE_NAME = b"BASLUS-99999KDEMO"


def seal(card, off):
    x = 0
    for b in card[off:off + 127]:
        x ^= b
    card[off + 127] = x


def blank_card():
    card = bytearray(128 * 1024)
    card[0:2] = b"MC"
    seal(card, 0)
    for i in range(1, 16):
        card[128 * i] = 0xA0
        card[128 * i + 8:128 * i + 10] = b"\xff\xff"
        seal(card, 128 * i)
    return card


def card_with_demo_save():
    card = blank_card()
    f = 128
    card[f] = 0x51
    card[f + 4:f + 8] = struct.pack("<I", 0x2000)
    card[f + 8:f + 10] = b"\xff\xff"
    card[f + 10:f + 10 + len(SAVE_NAME)] = SAVE_NAME
    seal(card, f)
    block = 8192
    card[block:block + 4] = b"SC\x11\x01"
    for k, ch in enumerate("KESTRALON DEMO"):
        card[block + 4 + 2 * k:block + 6 + 2 * k] = b"\x81\x40" if ch == " " else bytes([0x82, 0x60 + ord(ch) - 65])
    card[block + 256:block + 264] = b"KDEMOSAV"
    return card


def saves_on(path):
    """The file names of the saves that start in the card's directory."""
    with open(path, "rb") as f:
        card = f.read()
    names = []
    for i in range(1, 16):
        frame = card[128 * i:128 * (i + 1)]
        if frame[0] == 0x51:
            names.append(frame[10:30].split(b"\0")[0])
    return names


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def checks(argv, c, work, display):
    exe, rom, disc, game = (os.path.abspath(a) for a in argv[1:5])
    program = os.path.join(work, "kestralon")
    os.symlink(exe, program)
    data = os.path.join(work, "data")
    os.makedirs(data)
    card1, card2 = os.path.join(data, "card1.mcd"), os.path.join(data, "card2.mcd")
    with open(card1, "wb") as f:
        f.write(card_with_demo_save())
    with open(card2, "wb") as f:
        f.write(blank_card())
    old1, old2 = sha256(card1), sha256(card2)
    backups = os.path.join(work, "backups")
    env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_OVERLAY_AUTOCOMPILE_OFF": "1"}
    args = [program, "--launcher", "--windowed", "--renderer", "software", "--bios", rom, "--disc", disc,
            "--data-dir", data, "--game", game]
    trace = os.path.join(work, "trace.txt")

    def launcher(script, extra):
        if os.path.exists(trace):
            os.remove(trace)
        # Each run finds the pointer where a fresh X server has it.
        pointer_home(display)
        r = run(args, cwd=work, timeout=120, env=dict(os.environ, LNG_SCRIPT=script, LNG_TEXT_TRACE=trace, **env,
                                                       **extra))
        return (open(trace).read().splitlines() if os.path.exists(trace) else []), r.stdout + r.stderr

    size = "size:%dx%d" % WINDOW
    words, out = launcher("%s;wait:6;quit" % size, {})
    c("Open Memory Card Manager" not in words and "Card" in words,
      "without a card service the save panel offers no manager")

    shot = os.path.join(work, "manager.png")
    script = "%s;wait:6;click:%d,%d;wait:6;click:%d,%d;wait:4;click:%d,%d;wait:4;shot:%s;click:%d,%d;wait:6;" \
             "click:%d,%d;wait:6;quit" % (size, *OPEN_MANAGER, *FIRST_SAVE, *COPY_TO_CARD_2, shot, *SAVE_CARD_2,
                                          *CONFIRM_SAVE)
    words, out = launcher(script, {"KESTRALON_TEST_CARD_SERVICE": backups})
    c("Open Memory Card Manager" in words and "Copy to Card 2" in words and "Save Memory Card %d?" in words,
      "the manager opens, copies and asks before saving", " | ".join(words[-40:]) + out[-1500:])
    c(saves_on(card2) == [SAVE_NAME], "card 2 holds the demo's save after Save Card (%s)" % saves_on(card2))
    c(sha256(card1) == old1, "card 1 is unchanged")
    for which in ("primary", "secondary"):
        copy = os.path.join(backups, which, "card2.mcd")
        c(os.path.exists(copy) and sha256(copy) == old2, "the %s backup equals the old card 2 (sha256)" % which)


def main(argv):
    return with_x("kestralon_card_manager_", lambda c, work, display: checks(argv, c, work, display))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
