#!/usr/bin/env python3
"""End-to-end checks of the demo disc in the product flavour of the program.

    check_demo.py boot EXE ROM DISC GOLDEN          headless, over the debug port
    check_demo.py boot --update EXE ROM DISC GOLDEN SCREENSHOT
    check_demo.py window EXE ROM DISC GOLDEN        a real window on a private X server
    check_demo.py audio EXE ROM DISC                the sound, through SDL's disk driver
    check_demo.py bad-discs EXE ROM DISC            damaged images are refused

EXE is the program (build/bin/kestralon_bundled), ROM the demo ROM (the disc
loader, tests/guest/demo), DISC the demo disc (demo.cue or demo.chd) with
demo.txt and sample.raw beside it. Each check runs in a private folder and
prints one line per fact; the status is 0 when all hold, 1 otherwise, 77 when
something it needs (an X server) is missing.

The pictures are compared at exact frames: the run is paused by the host frame
of a frame number (host_pause with at_frame), so what is on screen there
depends only on the disc and the input. The golden picture is trusted
because of the checks in check_picture(): the demo's text, read from the font
in tests/guest/demo/demo_font.h, must be exactly where the demo puts it, and
the cube where the text is not.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_run import (PAD_CROSS, PAD_LEFT, PAD_RIGHT, PAD_SELECT, PAD_START, PAD_TRIANGLE,  # noqa: E402
                      DemoRun, RunFailed, decode_png, pressed)

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_H = os.path.join(HERE, "..", "guest", "demo", "demo_font.h")
SKIP = 77

GOLDEN_FRAME = 300     # the host frame of the golden picture
TURN_FRAMES = 20       # frames a button or the stick is held to turn the cube
CUBE_BAND = (32, 200)  # screen lines between the text lines: only the cube


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, cond, what):
        print(("ok   " if cond else "FAIL ") + what, flush=True)
        if not cond:
            self.failures.append(what)
        return cond


def facts(disc):
    out = {}
    with open(os.path.join(os.path.dirname(disc), "demo.txt")) as f:
        for line in f:
            k, _, v = line.strip().partition("=")
            out[k] = int(v) if v.isdigit() else v
    return out


# --- The picture ----------------------------------------------------------------------

def font():
    """The glyph masks of demo_font.h: {char: 7 rows of 5 booleans}."""
    text = open(FONT_H).read()
    chars = text.split('#define FONT_CHARS "')[1].split('"')[0]
    body = text.split("font_rows[FONT_COUNT][7][6] = {")[1]
    rows = [r for r in body.split('"') if len(r) == 5 and set(r) <= {"#", " "}]
    assert len(rows) == 7 * len(chars), "font table"
    return {c: [[ch == "#" for ch in rows[7 * i + r]] for r in range(7)] for i, c in enumerate(chars)}


def text_errors(px, x0, y0, text, glyphs):
    """Where a line of the demo's text is not as the font draws it: lit cells
    bright, every other pixel of the 8 x 8 cells dark background."""
    errors = []
    for i, ch in enumerate(text):
        g = glyphs[ch]
        for row in range(8):
            for col in range(8):
                lit = row < 7 and 1 <= col <= 5 and g[row][col - 1]
                p = px[y0 + row][x0 + 8 * i + col]
                if lit and max(p) < 0x90:
                    errors.append("%r pixel (%d,%d) not lit: %s" % (ch, col, row, p))
                if not lit and max(p) > 0x50:
                    errors.append("%r pixel (%d,%d) not background: %s" % (ch, col, row, p))
    return errors


def check_picture(c, path, report, what):
    """The demo's picture at a frame of `report`: 320 x 240, the title, the
    frame counter, the music line, the cube between them."""
    w, h, px = decode_png(path)
    if not c.check((w, h) == (320, 240), "%s: 320 x 240 (%d x %d)" % (what, w, h)):
        return
    glyphs = font()
    music = ("XA MUSIC", "CD AUDIO", "MUSIC OFF")[report["music"]]
    # What is on screen was drawn in the pass before the one the report
    # describes (two buffers shown in turn).
    counter = "FRAME %06d" % (report["frame"] - 1)
    for x, y, text in ((8, 8, "KESTRALON DEMO"), (8, 20, counter), (8, 212, music)):
        errors = text_errors(px, x, y, text, glyphs)
        c.check(not errors, "%s: %r at (%d, %d)%s" % (what, text, x, y, ": " + "; ".join(errors[:3]) if errors else ""))
    cube = sum(1 for y in range(*CUBE_BAND) for x in range(320) if max(px[y][x]) > 0x60)
    c.check(cube > 4000, "%s: the cube covers %d pixels of the middle" % (what, cube))
    corners = [px[y][x] for x, y in ((2, 40), (317, 40), (2, 200), (317, 200))]
    c.check(all(max(p) <= 0x50 for p in corners), "%s: background at the sides %s" % (what, corners))


def pngcheck(c, path):
    r = subprocess.run(["pngcheck", path], capture_output=True, text=True)
    c.check(r.returncode == 0, "pngcheck %s: %s" % (os.path.basename(path), (r.stdout + r.stderr).strip()))


def same_pixels(a, b):
    return decode_png(a) == decode_png(b)


# --- Hashes ---------------------------------------------------------------------------

def cube_hash(run):
    """SHA-256 of the displayed buffer's lines between the text: the cube."""
    y = run.report()["display_y"]
    return hashlib.sha256(run.vram(0, y + CUBE_BAND[0], 320, CUBE_BAND[1] - CUBE_BAND[0])).hexdigest()


def machine_hashes(run):
    ram = hashlib.sha256(run.ram(0x80000000, 2 * 1024 * 1024)).hexdigest()
    vram = hashlib.sha256(run.vram(0, 0, 1024, 512)).hexdigest()
    return ram, vram


# --- Memory card ------------------------------------------------------------------------

def card_errors(path, report):
    """Where card 1 does not hold the demo's save as its report says it wrote
    it: the directory frame of block 1, the title frame and the data."""
    with open(path, "rb") as f:
        card = f.read()
    errors = []
    if len(card) != 128 * 1024:
        return ["card file is %d bytes" % len(card)]
    if card[0:2] != b"MC":
        errors.append("no MC header")
    frame = card[128:256]
    state, size, nxt = struct.unpack_from("<IIH", frame, 0)
    name = frame[10:30].split(b"\0")[0]
    x = 0
    for b in frame[:127]:
        x ^= b
    if (state, size, nxt, name) != (0x51, 0x2000, 0xFFFF, b"BASLUS-99999KDEMO"):
        errors.append("directory frame 1: %#x %#x %#x %r" % (state, size, nxt, name))
    if x != frame[127]:
        errors.append("directory frame 1 checksum %#x != %#x" % (frame[127], x))
    for f in range(2, 16):
        if card[128 * f] != 0xA0:
            errors.append("directory frame %d is not free (%#x)" % (f, card[128 * f]))
    block = card[8192:16384]
    title = "".join(chr(0x41 + (b - 0x60)) if a == 0x82 and 0x60 <= b <= 0x79 else " " if (a, b) == (0x81, 0x40) else "?"
                    for a, b in zip(block[4:32:2], block[5:32:2]))
    if block[0:4] != b"SC\x11\x01" or title != "KESTRALON DEMO":
        errors.append("title frame: %r %r" % (block[0:4], title))
    data = block[256:384]
    magic, version, saved_frame, ax, ay, check = struct.unpack_from("<8sIIiiI", data, 0)
    if magic != b"KDEMOSAV" or version != 1:
        errors.append("data: %r version %d" % (magic, version))
    if (saved_frame, ax, ay) != (report["save_frame"], report["save_angle_x"], report["save_angle_y"]):
        errors.append("data: frame %d angles %d %d, the demo saved %d %d %d" % (
            saved_frame, ax, ay, report["save_frame"], report["save_angle_x"], report["save_angle_y"]))
    words = struct.unpack_from("<6I", data, 0)
    x = 0
    for w in words:
        x ^= w
    if x != check:
        errors.append("data check %#x != %#x" % (check, x))
    return errors


# --- boot -------------------------------------------------------------------------------

def boot(exe, rom, disc, golden, update_shot=None):
    c = Checks()
    f = facts(disc)
    work = tempfile.mkdtemp(prefix="kestralon_demo_")
    try:
        with DemoRun(exe, rom, disc, work) as run:
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            r = run.report()
            c.check(r["stage"] == 2 and r["magic"] == 0x4F4D4544, "the demo runs (stage %d)" % r["stage"])
            c.check(r["texture_bytes"] == 8212 and r["sample_bytes"] == 25200,
                    "its files came from the disc (%d + %d bytes)" % (r["texture_bytes"], r["sample_bytes"]))
            c.check((r["xa_lba"], r["xa_sectors"]) == (f["xa_lba"], f["xa_sectors"]),
                    "MUSIC.XA found at sector %d (%d sectors)" % (r["xa_lba"], r["xa_sectors"]))
            c.check(r["music"] == 0 and r["pad_id"] == 0x73, "XA music playing, the pad in analog mode")
            loader = struct.unpack("<2I", run.ram(0x80070000, 8))
            c.check(loader == (0x3152444C, 7), "the disc loader booted DEMO.EXE (stage %d)" % loader[1])

            # The picture at the golden frame.
            shot = run.screenshot("frame%d.png" % GOLDEN_FRAME)
            pngcheck(c, shot)
            check_picture(c, shot, r, "frame %d" % GOLDEN_FRAME)
            if update_shot:
                shutil.copyfile(shot, update_shot)
                print("wrote", update_shot)
            else:
                pngcheck(c, golden)
                c.check(same_pixels(shot, golden), "frame %d equals %s" % (GOLDEN_FRAME, os.path.basename(golden)))

            # The D-pad turns the cube; turned back, the picture is the same.
            # The seat is analog, so its left stick follows the D-pad: every
            # frame of Right turns by 16 for the D-pad and 15 for the stick.
            frame = GOLDEN_FRAME
            turn = (16 + 15) * TURN_FRAMES
            h0 = cube_hash(run)
            run.ok("press", buttons=pressed(PAD_RIGHT), frames=TURN_FRAMES)
            st = run.ok("pad_status")
            c.check(st["override"] == pressed(PAD_RIGHT) and st["override_frames"] == TURN_FRAMES,
                    "pad_status shows the press (%#x for %d frames)" % (st["override"], st["override_frames"]))
            run.pause_at(frame + 2)
            st = run.ok("pad_status")
            c.check(st["pad"] == "0xFFDF" and st["slot0"]["sticks"][0] == 255,
                    "pad_status: Right held, the left stick at the edge (%s %s)" % (st["pad"], st["slot0"]["sticks"]))
            frame += TURN_FRAMES + 10
            run.pause_at(frame)
            r1 = run.report()
            h1 = cube_hash(run)
            c.check(r1["angle_y"] == r["angle_y"] + turn and h1 != h0,
                    "Right on the D-pad and the stick turned the cube (angle %d -> %d, picture changed)" % (
                        r["angle_y"], r1["angle_y"]))
            st = run.ok("pad_status")
            c.check(st["pad"] == "0xFFFF" and st["slot0"]["sticks"] == [128, 128, 128, 128],
                    "pad_status: released, the sticks centred (%s %s)" % (st["pad"], st["slot0"]["sticks"]))
            run.ok("press", buttons=pressed(PAD_LEFT), frames=TURN_FRAMES)
            frame += TURN_FRAMES + 10
            run.pause_at(frame)
            r2 = run.report()
            c.check(r2["angle_y"] == r["angle_y"] and cube_hash(run) == h0,
                    "Left turned it back: the same picture (angle %d)" % r2["angle_y"])

            # Start saves the frame counter and the angles to the card.
            run.ok("press", buttons=pressed(PAD_START), frames=2)
            frame += 40
            run.pause_at(frame)
            rs = run.report()
            c.check(rs["saves"] == 1 and rs["card_result"] == 1, "Start saved to the card (result %d)" % rs["card_result"])
            c.check((rs["save_angle_x"], rs["save_angle_y"]) == (r["angle_x"], r["angle_y"]),
                    "the save holds the angles (%d, %d)" % (rs["save_angle_x"], rs["save_angle_y"]))
            # Turned away, then Select loads the save back.
            run.ok("press", buttons=pressed(PAD_RIGHT), frames=TURN_FRAMES)
            frame += TURN_FRAMES + 5
            run.pause_at(frame)
            run.ok("press", buttons=pressed(PAD_SELECT), frames=2)
            frame += 30
            run.pause_at(frame)
            rl = run.report()
            c.check(rl["loads"] == 1 and rl["card_result"] == 2 and rl["angle_y"] == r["angle_y"] and
                    cube_hash(run) == h0, "Select loaded it: the angles and the picture are back")
            c.check(rs["save_frame"] < rl["frame"] < rs["save_frame"] + 40,
                    "the frame counter went back to the saved one (%d, now %d)" % (rs["save_frame"], rl["frame"]))

            # A save state taken while the music streams reloads to the same
            # machine: RAM and VRAM equal N frames after the save and N frames
            # after the load.
            c.check(rl["music"] == 0, "the XA music still streams")
            run.ok("savestate", slot=1, op="save")
            saved_at = frame
            frame += 60
            run.pause_at(frame)
            st = run.ok("savestate_status")
            c.check(st["last_ok"] == 1 and st["last_op"] == "save" and st["pending"] == 0,
                    "save state written (%s)" % st)
            after_save = machine_hashes(run)
            starts = run.report()["music_starts"]
            run.ok("savestate", slot=1, op="load")
            frame += frame - saved_at
            run.pause_at(frame)
            st = run.ok("savestate_status")
            c.check(st["last_ok"] == 1 and st["last_op"] == "load", "save state loaded (%s)" % st)
            after_load = machine_hashes(run)
            c.check(after_load == after_save, "RAM and VRAM 60 frames after the load equal them 60 after the save "
                    "(%s / %s)" % (after_save[0][:12] + " " + after_save[1][:12],
                                   after_load[0][:12] + " " + after_load[1][:12]))
            c.check(run.report()["music_starts"] == starts, "the music went on from the state, not restarted")
            run.quit()
        errors = card_errors(os.path.join(work, "data", "card1.mcd"), rs)
        c.check(not errors, "card1.mcd holds the save: " + ("; ".join(errors) if errors else "directory, title, data"))
    except RunFailed as e:
        c.check(False, str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "boot":
        if argv[2] == "--update":
            return boot(*argv[3:7], update_shot=argv[7])
        return boot(*argv[2:6])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
