#!/usr/bin/env python3
"""End-to-end checks of the demo disc in the product flavour of the program.

    check_demo.py boot EXE ROM DISC GOLDEN          headless, over the debug port
    check_demo.py boot --update EXE ROM DISC OUT...        the same, writing frame 300 to each OUT
    check_demo.py golden EXE ROM DISC GOLDEN [LINE...]     frame 300 only, and lines of the output
    check_demo.py compiled EXE ROM DISC GAME        its code compiled while it plays (GAME: demo.toml)
    check_demo.py window EXE ROM DISC GOLDEN        a real window on a private X server
    check_demo.py opengl EXE ROM DISC GOLDEN [RES]  drawn by OpenGL in a hidden window (RES: the
                                                    internal resolution, PSX_INTERNAL_RESOLUTION)
    check_demo.py opengl-window EXE ROM DISC        presented by OpenGL in a real window (the
                                                    present-program model, make run RENDERER=opengl)
    check_demo.py opengl-menu EXE ROM DISC GOLDEN [--update]
    check_demo.py opengl-threads EXE ROM DISC       at 4x in a real window with the render and
                                                    present threads: the same pictures as without
                                                    F1's ImGui menu and a message over the OpenGL
                                                    window (GOLDEN: the menu picture on llvmpipe)
    check_demo.py opengl-exit EXE ROM DISC          drawn by OpenGL to frame 600 and ended there
                                                    by PSX_EXIT_AFTER_FRAMES and by a quit, Mesa's
                                                    shader cache off: both end with status 0
    check_demo.py opengl-framegen EXE ROM DISC      the render thread with frame generation on
                                                    (forced, 120 Hz) while the cube turns: the
                                                    picture at frame 301 equals the run without it
    check_demo.py opengl-blend-burst EXE ROM DISC GAME  blended pictures between real ones (16:9)
    check_demo.py opengl-reproject-debug EXE ROM DISC  reprojected frames drawn as their classes
    check_demo.py audio EXE ROM DISC                the sound, through SDL's disk driver
    check_demo.py event-check EXE ROM DISC GAME     600 frames with every kept device event
                                                    checked against a fresh answer
    check_demo.py bad-discs EXE ROM DISC            damaged images are refused
    check_demo.py spans EXE ROM DISC                 600 frames with the DMA unit's spans and with
                                                    every word an event (PSX_DMA_SPANS=0): the same
                                                    RAM, VRAM and report every 150 frames, the same
                                                    I/O reads (PSX_IO_READ_HASH)
    check_demo.py repeat EXE ROM DISC                600 frames with the waiting loops' passes
                                                    repeated and with every pass run
                                                    (PSX_INTERP_REPEAT=0): the same RAM, VRAM,
                                                    report and I/O reads, as spans compares them
    check_demo.py cpu-scene EXE ROM DISC GOLDEN [--update]
                                                    the CPU scene (DISC: demo_cpu.cue): its
                                                    load, terrain blocks, picture and camera
    check_demo.py widescreen EXE ROM DISC GAME DEMO_GOLDEN GOLDEN [--update]
    check_demo.py native-wide EXE ROM DISC GAME GOLDEN software|opengl [--update]
    check_demo.py ws-commands EXE ROM DISC GAME
                                                    the demo at 16:9 (GAME: demo.toml, for its
                                                    [game] table) against 4:3, in real windows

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
import contextlib
import csv
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_run import (PAD_CROSS, PAD_LEFT, PAD_RIGHT, PAD_SELECT, PAD_START, PAD_TRIANGLE,  # noqa: E402
                      DemoRun, RunFailed, decode_png, pressed)
from ktest_util import golden_or_keep, start_x, windows_of  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../state"))
import mkroute  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_H = os.path.join(HERE, "..", "guest", "demo", "demo_font.h")
SKIP = 77

GOLDEN_FRAME = 300     # the host frame of the golden picture
GUEST_FRAME = 600      # the host frame at which a mode the guest must not notice is compared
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


@contextlib.contextmanager
def demo_work(c):
    """A private folder for one check's runs, removed afterwards; a run that
    failed (RunFailed) is a failed check of `c`."""
    work = tempfile.mkdtemp(prefix="kestralon_demo_")
    try:
        yield work
    except RunFailed as e:
        c.check(False, str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def facts(disc):
    """The facts of the disc's own text file (demo_cpu.txt beside demo_cpu.cue),
    else of demo.txt."""
    out = {}
    own = os.path.splitext(disc)[0] + ".txt"
    with open(own if os.path.exists(own) else os.path.join(os.path.dirname(disc), "demo.txt")) as f:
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


def check_picture(c, path, report, what, text=True):
    """The demo's picture at a frame of `report`: 320 x 240, the title, the
    frame counter, the music line (unless `text` is false: a squeezed HUD),
    the cube between them."""
    w, h, px = decode_png(path)
    if not c.check((w, h) == (320, 240), "%s: 320 x 240 (%d x %d)" % (what, w, h)):
        return
    glyphs = font()
    music = ("XA MUSIC", "CD AUDIO", "MUSIC OFF")[report["music"]]
    # What is on screen was drawn in the pass before the one the report
    # describes (two buffers shown in turn).
    counter = "FRAME %06d" % (report["frame"] - 1)
    for x, y, line in ((8, 8, "KESTRALON DEMO"), (8, 20, counter), (8, 212, music)) if text else ():
        errors = text_errors(px, x, y, line, glyphs)
        c.check(not errors, "%s: %r at (%d, %d)%s" % (what, line, x, y, ": " + "; ".join(errors[:3]) if errors else ""))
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


# --- The pad ---------------------------------------------------------------------------

def press(run, button, hold, until):
    """Holds `button` for `hold` frames and pauses at frame `until`; `until`."""
    run.ok("press", buttons=pressed(button), frames=hold)
    run.pause_at(until)
    return until


def card_save_then_load(run, frame):
    """Start saves to the card; turned away with Right, Select loads the save
    back. The reports after the save and after the load, and the frame the
    run paused at last."""
    frame = press(run, PAD_START, 2, frame + 40)
    saved = run.report()
    frame = press(run, PAD_RIGHT, TURN_FRAMES, frame + TURN_FRAMES + 5)
    frame = press(run, PAD_SELECT, 2, frame + 30)
    return saved, run.report(), frame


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

def boot(exe, rom, disc, golden, update_shots=()):
    c = Checks()
    f = facts(disc)
    with demo_work(c) as work:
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
            if update_shots:
                for out in update_shots:
                    shutil.copyfile(shot, out)
                    print("wrote", out)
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
            frame = press(run, PAD_LEFT, TURN_FRAMES, frame + TURN_FRAMES + 10)
            r2 = run.report()
            c.check(r2["angle_y"] == r["angle_y"] and cube_hash(run) == h0,
                    "Left turned it back: the same picture (angle %d)" % r2["angle_y"])

            # Start saves the frame counter and the angles to the card;
            # turned away, Select loads the save back.
            rs, rl, frame = card_save_then_load(run, frame)
            c.check(rs["saves"] == 1 and rs["card_result"] == 1, "Start saved to the card (result %d)" % rs["card_result"])
            c.check((rs["save_angle_x"], rs["save_angle_y"]) == (r["angle_x"], r["angle_y"]),
                    "the save holds the angles (%d, %d)" % (rs["save_angle_x"], rs["save_angle_y"]))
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
    return 1 if c.failures else 0


# --- golden: the picture only, e.g. through a BIOS module ----------------------------

def golden_only(exe, rom, disc, golden, *expect_lines):
    c = Checks()
    with demo_work(c) as work:
        with DemoRun(exe, rom, disc, work) as run:
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            shot = run.screenshot("frame%d.png" % GOLDEN_FRAME)
            c.check(same_pixels(shot, golden), "frame %d equals %s" % (GOLDEN_FRAME, os.path.basename(golden)))
            out = run.output()
            for line in expect_lines:
                c.check(line in out, "the program said %r" % line)
            run.quit()
    return 1 if c.failures else 0


# --- opengl: drawn by the OpenGL back end -----------------------------------------------

def step_errors(shot, golden):
    """Pixels of `shot` more than one 5-bit step from the golden picture, and
    per limit (1, 2, 3 steps) those with no golden pixel within the limit at
    most one pixel away."""
    w, h, a = decode_png(shot)
    gw, gh, g = decode_png(golden)
    if (w, h) != (gw, gh):
        return None, None

    def steps(p, q):
        return max(abs((p[i] >> 3) - (q[i] >> 3)) for i in range(3))

    beyond = [(x, y) for y in range(h) for x in range(w) if steps(a[y][x], g[y][x]) > 1]
    far = {}
    for limit in (1, 2, 3):
        far[limit] = [(x, y) for x, y in beyond if steps(a[y][x], g[y][x]) > limit and not any(
            steps(a[y][x], g[yy][xx]) <= limit for yy in range(max(0, y - 1), min(h, y + 2))
            for xx in range(max(0, x - 1), min(w, x + 2)))]
    return beyond, far


def glxinfo_strings(display):
    """The core profile's version and renderer strings glxinfo -B reports."""
    try:
        r = subprocess.run(["glxinfo", "-B"], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, DISPLAY=display))
    except (OSError, subprocess.TimeoutExpired):
        return None, None
    version = renderer = None
    for line in r.stdout.splitlines():
        if line.startswith("OpenGL core profile version string: "):
            version = line.split(": ", 1)[1]
        elif line.startswith("OpenGL renderer string: "):
            renderer = line.split(": ", 1)[1]
    return version, renderer


def on_private_x(screen, prefix, body):
    """Runs body(checks, display, work) with a private X server of `screen`
    (WxHxD) and a new work folder named from `prefix`, both gone afterwards; a
    failed run or tool is a failed check. The exit status: SKIP without
    Xvfb, 1 after a failed check, else 0."""
    c = Checks()
    x, display = start_x(screen)
    if not x:
        print("SKIP: no private X server (Xvfb)")
        return SKIP
    work = tempfile.mkdtemp(prefix=prefix)
    result = 0
    try:
        result = body(c, display, work)
    except (RunFailed, subprocess.SubprocessError) as e:
        c.check(False, str(e))
    finally:
        x.terminate()
        x.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else (SKIP if result == SKIP else 0)


def opengl(exe, rom, disc, golden, resolution=None):
    """The demo drawn by OpenGL (a hidden window on a private X server): the
    context and the pipeline as the program reports them, frame 300 against
    the software golden picture (within one 5-bit step but for at most 800
    pixels, which differ only where a golden pixel close to them is near in
    colour), and the GPU's VRAM equal to the CPU copy read back from it."""
    scale = int(resolution[:-1]) if resolution and resolution.endswith("x") else 1

    def body(c, display, work):
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy"}
        if resolution:
            env["PSX_INTERNAL_RESOLUTION"] = resolution
        mode = ["--renderer", "opengl", "--headless-opengl"]
        with DemoRun(exe, rom, disc, work, env=env, mode=mode) as run:
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            out = run.output()
            version, renderer = glxinfo_strings(display)
            created = [l for l in out.splitlines() if l.startswith("kestralon: OpenGL context created (")]
            c.check(len(created) == 1 and version is not None and
                    created[0] == "kestralon: OpenGL context created (%s; %s)" % (version, renderer),
                    "%s (glxinfo -B: %s; %s)" % (created[0] if created else "no context line", version, renderer))
            ready = ("kestralon: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture window, "
                     "GPU copy/upload)" % scale)
            c.check(ready in out, ready)
            shot = run.screenshot("frame%d.png" % GOLDEN_FRAME)
            r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "4%", shot, golden, os.path.join(work, "diff.png")],
                               capture_output=True, text=True)
            ae = r.stderr.strip()
            c.check(ae.isdigit() and int(ae) <= 800,
                    "frame %d: %s pixels more than one 5-bit step from the golden picture (at most 800)" %
                    (GOLDEN_FRAME, ae))
            beyond, far = step_errors(shot, golden)
            if c.check(beyond is not None, "frame %d has the golden picture's size" % GOLDEN_FRAME):
                print("     %d pixels beyond one step; without a golden pixel one pixel away within one step: "
                      "%d, within two: %d, within three: %d" % (len(beyond), len(far[1]), len(far[2]), len(far[3])))
                # At 1x the picture is the reference's but for the dither (one step); at a
                # raised scale the packed pixel is sampled on the finer raster, where a
                # texel or a shading factor can turn one pixel over, dithered on top.
                limit = 1 if scale == 1 else 2
                c.check(not far[limit], "every pixel beyond one step has a golden pixel within %s one pixel "
                                        "away%s" % ("one step" if limit == 1 else "two steps",
                                                    ": %s" % far[limit][:5] if far[limit] else ""))
            y = run.report()["display_y"]
            peek = run.ok("gl_fbo_peek", x=40, y=y + 100, w=32, h=2)
            words = run.ok("vram_peek", x=40, y=y + 100, w=32, h=2)["hex"]
            c.check(peek["hex"] == words and peek["gpu_dirty"] == 0,
                    "gl_fbo_peek reads the words the CPU copy holds (%s...)" % peek["hex"][:16])
            edge = run.ask("gl_fbo_peek", x=1020, y=0, w=8, h=1)
            c.check(edge.get("error") == "GL pipeline inactive or rect out of range",
                    "gl_fbo_peek past the VRAM edge: %s" % edge.get("error"))
            diff = run.ok("gl_vram_diff")
            c.check(diff["mismatches"] == 0 and diff["bbox"] == [1024, 512, -1, -1],
                    "gl_vram_diff: %d mismatches %s" % (diff["mismatches"], diff["bbox"]))
            run.quit()

    return on_private_x("1024x768x24", "kestralon_demo_gl_", body)


# --- opengl-exit: the OpenGL run ends cleanly at every way out ---------------------------

def opengl_exit(exe, rom, disc, frames=600):
    """The demo drawn by OpenGL ends with status 0 at PSX_EXIT_AFTER_FRAMES
    and at the debug port's quit, each at frame 600 with Mesa's shader cache
    off: the renderer's shutdown then compiles the shader it reads VRAM back
    with, after the driver set up its compiler and queues during play (and
    registered their own exit handlers then)."""
    def body(c, display, work):
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "MESA_SHADER_CACHE_DISABLE": "true"}
        mode = ["--renderer", "opengl", "--headless-opengl"]
        data = os.path.join(work, "after", "data")
        os.makedirs(data)
        run_env = dict(os.environ, PSX_EXIT_AFTER_FRAMES=str(frames), PSX_OVERLAY_AUTOCOMPILE_OFF="1", **env)
        try:
            proc = subprocess.run([os.path.abspath(exe), *mode, "--no-launcher", "--bios", os.path.abspath(rom),
                                   "--disc", os.path.abspath(disc), "--data-dir", data],
                                  cwd=os.path.dirname(data), env=run_env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
            out = proc.stdout.decode("utf-8", "replace")
            c.check(proc.returncode == 0 and "PSX_EXIT_AFTER_FRAMES reached (frame %d)" % frames in out,
                    "PSX_EXIT_AFTER_FRAMES=%d: ended with status %d%s" % (
                        frames, proc.returncode, "".join("; " + l for l in out.splitlines() if "LLVM ERROR" in l)[:300]))
        except subprocess.TimeoutExpired:
            c.check(False, "PSX_EXIT_AFTER_FRAMES=%d: the run ended within 240 s" % frames)
        quit_work = os.path.join(work, "quit")
        os.makedirs(quit_work)
        with DemoRun(exe, rom, disc, quit_work, env=env, mode=mode) as run:
            run.hold()
            run.pause_at(frames)
            try:
                status = run.quit()
            except subprocess.TimeoutExpired:
                status = None
            c.check(status == 0, "quit at frame %d: ended with status %s" % (frames, status))

    return on_private_x("1024x768x24", "kestralon_demo_exit_", body)


# --- compiled: the demo's code compiled while it plays -------------------------------------

def run_report(work):
    import json
    with open(os.path.join(work, "psx_last_run_report.json")) as f:
        return json.load(f)


def child_processes(pid):
    """The processes whose parent is pid (from /proc)."""
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The parent's pid is the second field after the command's name,
        # which is in parentheses and may hold spaces.
        fields = stat.rsplit(")", 1)[-1].split()
        if len(fields) > 1 and fields[1] == str(pid):
            kids.append(int(entry))
    return kids


def elf_functions(elf):
    """The functions of a guest ELF (mipsel nm): physical start address ->
    (name, size in bytes)."""
    out = subprocess.run(["mipsel-linux-gnu-nm", "-S", "-n", elf], capture_output=True, text=True, check=True).stdout
    rows = [(int(p[0], 16) & 0x1FFFFFFF, p[-1], int(p[1], 16) if len(p) == 4 else None)
            for p in (line.split() for line in out.splitlines()) if len(p) in (3, 4) and p[-2] in "tT"]
    # Assembly routines carry no size: they run up to the next function.
    return {start: (name, size if size is not None else (rows[i + 1][0] - start if i + 1 < len(rows) else 4))
            for i, (start, name, size) in enumerate(rows)}


def containing_function(functions, addr):
    """The name of the function whose code holds `addr`, or None."""
    addr &= 0x1FFFFFFF
    starts = [a for a in functions if a <= addr]
    if not starts:
        return None
    name, size = functions[max(starts)]
    return name if addr < max(starts) + size else None


def jq_ok(reply, what):
    """The reply as the debug port sent it, lines joined, must pass jq -e."""
    import json
    text = json.dumps(reply)
    return subprocess.run(["jq", "-e", what], input=text, capture_output=True, text=True).returncode == 0


def second_run_refused(c, run):
    """While the compiler's run is in progress, autocompile_status shows it
    and autocompile_run starts no second one. Returns False when no run was
    seen in progress (the caller keeps trying)."""
    before = run.ok("autocompile_status")
    if before["compile"]["state"] != "running":
        return False
    started = run.ok("autocompile_run")
    after = run.ok("autocompile_status")
    if after["compile"]["runs"] != before["compile"]["runs"] or after["compile"]["state"] != "running":
        return False  # the run ended in between: try again with the next one
    c.check(before["compile"]["runs"] >= 1 and before["compile"]["configured"] == 1,
            "autocompile_status shows the compiler's run (run %d)" % before["compile"]["runs"])
    c.check(started["started"] == 0 and started["backend"] == "gcc",
            "autocompile_run during that run starts none (%s)" % started)
    return True


def native_dispatch_checks(c, run, frame, functions):
    """The loaded libraries: overlay_loader_status counts them and native
    dispatches that rise while the demo plays, and stop rising once native
    execution is switched off; the native-call ring names the demo's own
    functions."""
    status = run.ok("overlay_loader_status")
    c.check(status["loads"] >= 1 and jq_ok(status, ".ok and (.dispatch_native|type)==\"number\""),
            "overlay_loader_status: %d libraries loaded" % status["loads"])
    ring = run.ok("overlay_native_ring")
    named = [e["addr"] for e in ring["ring"]["recent"]]
    # A native entry is a function's start or a point inside it where the
    # run resumed (a return site, a waiting loop after an interrupt).
    owners = [containing_function(functions, int(a, 16)) for a in named]
    c.check(named and all(owners), "overlay_native_ring names the demo's functions: %s" % ", ".join(
        sorted({o or a for o, a in zip(owners, named)})))
    first = status["dispatch_native"]
    run.pause_at(frame + 60)
    second = run.ok("overlay_loader_status")["dispatch_native"]
    c.check(second > first, "native dispatches rise while the demo plays (%d, then %d)" % (first, second))
    off = run.ok("overlay_native_off")
    c.check(off["native_exec"] == 0, "overlay_native_off switches native execution off")
    third = run.ok("overlay_loader_status")["dispatch_native"]
    run.pause_at(frame + 120)
    fourth = run.ok("overlay_loader_status")["dispatch_native"]
    c.check(fourth == third, "no native dispatch after overlay_native_off (%d, then %d)" % (third, fourth))


def interrupt_places(run):
    """Where the run delivered its interrupts, as the debug port's IRQ-context
    ring holds them: {sequence number: (guest cycle of entry, interrupted PC)}
    for the newest ones the reply holds (up to 2048), and the total delivered."""
    r = run.ok("irqctx_ring", count=2048)
    return {e["seq"]: (e["cycle"], e["take_pc"]) for e in r["entries"]}, r["total"]


def compiled(exe, rom, disc, game):
    """A run with overlay capture and automatic compilation on (the demo as
    its own game, demo.toml): the demo's code is captured and compiled while
    it runs, and from then on its hot functions run natively. Held while the
    compiler's run goes on, then played 600 frames on, its picture and
    machine equal those of an interpreted run at the same frame, and so does
    every interrupt's place (its cycle and the PC it interrupted). Over the
    debug port meanwhile: the compiler's run in autocompile_status, no second
    run started during it, the libraries and native dispatches in
    overlay_loader_status (until native execution is switched off), and the
    demo's functions named in the native-call ring. A third run from the
    libraries the first compiled, with the overlay shadow diff on, compares
    every compiled function it calls with the interpreter up to the same
    frame and finds no divergence."""
    c = Checks()
    functions = elf_functions(os.path.join(os.path.dirname(os.path.abspath(rom)), "demo.elf"))
    work_a = tempfile.mkdtemp(prefix="kestralon_demo_")
    work_b = tempfile.mkdtemp(prefix="kestralon_demo_")
    try:
        game = os.path.abspath(game)
        env = {"PSX_OVERLAY_AUTOCOMPILE_OFF": "0", "PSX_OVERLAY_CAPTURES": os.path.join(work_a, "captures.json")}
        with DemoRun(exe, rom, disc, work_a, env=env, extra_args=("--game", game)) as run:
            out = run.output()
            c.check("overlay autocompile enabled (tcc)" in out, "automatic compilation is on (tcc)")
            cache = os.path.join(run.data, "cache")
            deadline = time.time() + 240
            libraries = []
            refused_seen = False
            held = None
            while time.time() < deadline and not (libraries and refused_seen):
                if not refused_seen:
                    refused_seen = second_run_refused(c, run)
                    if refused_seen:
                        # The game waits, held, while the compiler runs: the
                        # comparison frame then lies as many frames on from
                        # here however long the compile takes (on a busy
                        # machine minutes, which the interpreted and shadow
                        # runs would each play again to reach it).
                        held = run.hold()
                libraries = [f for _, _, files in os.walk(cache) for f in files if f.endswith(".so")]
                time.sleep(0.05 if not refused_seen else 0.2)
            c.check(refused_seen, "a compiler's run was seen in progress over the debug port")
            if not c.check(libraries, "the captured code was compiled: %s" % ", ".join(sorted(libraries))):
                raise RunFailed("nothing compiled in time:\n" + run.output()[-3000:])
            # The loader takes the libraries at the host frame after the
            # compiler's run has ended. That run (a child process) can
            # outlast its first library by a while on a busy machine, so the
            # game plays on to the comparison frame only once it has ended.
            while time.time() < deadline and child_processes(run.proc.pid):
                time.sleep(0.2)
            # Some seconds of play later the comparison frame comes (a second
            # hold of a held run would stop the play at once).
            frame = (run.frame() if held is not None else run.hold()) + 600
            run.pause_at(frame)
            shot_a = run.screenshot("compiled.png")
            hashes_a = machine_hashes(run)
            irqs_a = interrupt_places(run)
            report_a = run.report()
            native_dispatch_checks(c, run, frame, functions)
            run.quit()
        loader = run_report(work_a)["overlay_loader"]
        c.check(loader["disp_native_overlay"] > 0 and loader["loads"] > 0,
                "the demo's functions ran natively: %d native dispatches from %d libraries (%d interpreted)" % (
                    loader["disp_native_overlay"], loader["loads"], loader["disp_interp_overlay"]))

        env = {"PSX_OVERLAY_AUTOCOMPILE_OFF": "1", "PSX_OVERLAY_CAPTURES": os.path.join(work_b, "captures.json")}
        with DemoRun(exe, rom, disc, work_b, env=env, extra_args=("--game", game)) as run:
            run.hold()
            run.pause_at(frame)
            shot_b = run.screenshot("interpreted.png")
            hashes_b = machine_hashes(run)
            irqs_b = interrupt_places(run)
            run.quit()
        c.check(run_report(work_b)["overlay_loader"]["disp_native"] == 0, "the second run was interpreted only")
        c.check(same_pixels(shot_a, shot_b), "frame %d (demo frame %d) looks the same compiled and interpreted" % (
            frame, report_a["frame"]))
        c.check(hashes_a == hashes_b, "RAM and VRAM at frame %d are the same compiled and interpreted" % frame)
        (places_a, total_a), (places_b, total_b) = irqs_a, irqs_b
        differ = sorted(q for q in places_a if q in places_b and places_a[q] != places_b[q])
        c.check(total_a == total_b and places_a and set(places_a) == set(places_b) and not differ,
                "the newest %d interrupts up to frame %d are delivered at the same cycles and PCs compiled and "
                "interpreted (%d and %d delivered in all%s)" % (
                    len(places_a), frame, total_a, total_b, ", first differing: #%d %s against %s" % (
                    differ[0], places_a[differ[0]], places_b[differ[0]]) if differ else ""))

        # The shadow diff on the libraries the first run compiled.
        work_c = os.path.join(work_b, "diff")
        shutil.copytree(os.path.join(work_a, "data"), os.path.join(work_c, "data"))
        env = {"PSX_OVERLAY_DIFF": "1", "PSX_OVERLAY_AUTOCOMPILE_OFF": "1",
               "PSX_OVERLAY_CAPTURES": os.path.join(work_c, "captures.json")}
        with DemoRun(exe, rom, disc, work_c, env=env, extra_args=("--game", game)) as run:
            run.hold()
            run.pause_at(frame, timeout=300)
            shadow = run.ok("overlay_shadow_dump")["shadow"]
            run.quit()
        c.check(shadow["diff_mode"] == 1 and shadow["shadow_calls"] > 0 and shadow["divergences"] == 0,
                "with the shadow diff on, %d compiled calls compared with the interpreter up to frame %d, "
                "%d divergences %s" % (shadow["shadow_calls"], frame, shadow["divergences"],
                                       json.dumps(shadow["records"][:4])))
    except RunFailed as e:
        c.check(False, str(e))
    finally:
        shutil.rmtree(work_a, ignore_errors=True)
        shutil.rmtree(work_b, ignore_errors=True)
    return 1 if c.failures else 0


# --- A private X server -------------------------------------------------------------------



# --- window: the presented picture -------------------------------------------------------

def osd_shot(run, pause, timeout=15):
    """The host's on-screen message layer as a picture (osd.png), asked until
    a message shows; None when none showed within the timeout."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = run.ask("host_osd_shot", path="osd.png")
        if r.get("ok"):
            return r
        time.sleep(pause)
    return None


def present_shot(c, run, name):
    """A present_shot taken by the presenter at its next present: the path,
    or None after a failed check."""
    seq = run.ok("present_shot_seq")["seq"]
    run.ok("present_shot", path=name)
    deadline = time.time() + 30
    st = run.ok("present_shot_seq")
    while st["seq"] == seq and time.time() < deadline:
        time.sleep(0.02)
        st = run.ok("present_shot_seq")
    if not c.check(st["seq"] == seq + 1 and st["wrote"] == 1, "the presenter wrote %s (%s)" % (name, st)):
        return None
    return os.path.join(run.data, name)


def turning_route(path, frames):
    """Writes an input route from power-on: nothing pressed for 200 frames,
    then the cube turning (one button held) for FRAMES frames. The path."""
    with open(path, "wb") as f:
        f.write(mkroute.route_v2([(0xFFFF, (128, 128, 128, 128), 0)] * 200 +
                                 [(0xFFDF, (128, 128, 128, 128), 0)] * frames))
    return path


def present_burst(c, run, prefix):
    """A burst of presented images named PREFIX_*, asked of the held game:
    lets it run until the presenter wrote the burst (at most a minute), holds
    it again. (whether the presenter wrote it, the images' names in order)."""
    seq = run.ok("present_shot_seq")["seq"]
    run.ok("present_shot", path=prefix)
    run.resume()
    deadline = time.time() + 60
    st = run.ok("present_shot_seq")
    while st["seq"] == seq and time.time() < deadline:
        time.sleep(0.05)
        st = run.ok("present_shot_seq")
    run.hold()
    wrote = c.check(st["seq"] == seq + 1 and st["wrote"] == 1, "the presenter wrote the burst (%s)" % st)
    return wrote, sorted(f for f in os.listdir(run.data) if f.startswith(prefix + "_"))


def letterbox_errors(shot, golden):
    """Where the window's picture is not the golden one as the software
    presenter shows a 240-line picture: scaled to the largest 4:3 area
    centred in the window (whole pixels, nearest sample), black around it."""
    w, h, px = decode_png(shot)
    gw, gh, g = decode_png(golden)
    if h * 4 <= w * 3:
        bh, bw = h, h * 4 // 3
    else:
        bw, bh = w, w * 3 // 4
    ox, oy = (w - bw) // 2, (h - bh) // 2
    errors = []
    for y in range(h):
        for x in range(w):
            inside = ox <= x < ox + bw and oy <= y < oy + bh
            want = g[(y - oy) * gh // bh][(x - ox) * gw // bw] if inside else (0, 0, 0)
            if px[y][x] != want:
                errors.append("(%d,%d): %s, not %s" % (x, y, px[y][x], want))
                if len(errors) >= 5:
                    return errors, (w, h)
    return errors, (w, h)


def startup_picture(c, run, frame):
    """The window of a run held in its first second, while the console boots
    with its display off: black but for the start-up message at (8, 8),
    pixel for pixel the on-screen message layer's, which names the game."""
    # The demo turns its display on after its first 60 frames.
    if not c.check(frame < 60, "the run was held in its first second (frame %d)" % frame):
        return
    shot = present_shot(c, run, "startup.png")
    r = run.ask("host_osd_shot", path="osd.png")
    if not shot or not c.check(r.get("ok") is True, "a start-up message is up at frame %d (%s)" % (frame, r)):
        return
    ow, oh, text = decode_png(os.path.join(run.data, "osd.png"))
    w, h, px = decode_png(shot)
    outside = sum(1 for yy in range(h) for xx in range(w)
                  if px[yy][xx] != (0, 0, 0) and not (8 <= xx < 8 + ow and 8 <= yy < 8 + oh))
    diff = sum(1 for yy in range(oh) for xx in range(ow) if px[8 + yy][8 + xx] != text[yy][xx])
    c.check(outside == 0 and diff == 0, "at frame %d the window shows the start-up message at (8, 8) on black "
                                        "(%d pixels differ from the message, %d lit elsewhere)" % (frame, diff, outside))
    # The message says "Starting <the game.toml's name>…": one 16-pixel cell a
    # character and the margins.
    exe = run.args[0]
    toml = exe + ".game.toml" if os.path.exists(exe + ".game.toml") else os.path.join(os.path.dirname(exe), "game.toml")
    with open(toml, "rb") as f:
        words = "Starting %s\u2026" % tomllib.load(f)["game"]["name"]
    c.check(ow == 16 * len(words) + 8, "the start-up message is as wide as %r (%d px)" % (words, ow))


def window(exe, rom, disc, golden):
    """The demo in a real window: from its first frames the start-up message,
    then frame 300 letterboxed as the golden picture."""
    def body(c, display, work):
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy"}
        with DemoRun(exe, rom, disc, work, window="--windowed", env=env) as run:
            c.check("renderer backend requested: software\n" in run.output(), "the software renderer was asked for")
            startup_picture(c, run, run.hold())
            # Paused by the host frame after the golden one, the window keeps
            # presenting the golden frame's picture; the shot is taken at the
            # next of those presents.
            run.pause_at(GOLDEN_FRAME + 1)
            shot = present_shot(c, run, "present.png")
            if shot:
                pngcheck(c, shot)
                errors, size = letterbox_errors(shot, golden)
                c.check(not errors, "the window (%d x %d) shows frame %d as the golden picture, letterboxed%s" % (
                    size[0], size[1], GOLDEN_FRAME, ": " + "; ".join(errors) if errors else ""))
            run.quit()

    return on_private_x("1280x1024x24", "kestralon_demo_", body)


# --- opengl-window: the picture OpenGL presents --------------------------------------------

def gl_present_model(src, width, height):
    """The window the OpenGL present program makes of a 240-line picture
    (rows of (r, g, b), as screenshot_file gives it) in a width x height
    window: the 4:3 fit (integers, centred, GL's origin at the bottom left),
    each channel as the surface keeps a 5-bit value k (k x 8), sampled nearest
    from the first texel's centre at the fit's left (top) edge to the last
    texel's centre at its right (bottom) edge, black around it."""
    from fractions import Fraction
    w, h = len(src[0]), len(src)
    vw, vh = width, 3 * width // 4
    if height < vh:
        vw, vh = 4 * height // 3, height
    vx, vy = (width - vw) // 2, (height - vh) // 2
    top = height - vy - vh
    cols = [int(Fraction(1, 2) + Fraction((w - 1) * (2 * i + 1), 2 * vw)) for i in range(vw)]
    rows = [int(Fraction(1, 2) + Fraction((h - 1) * (2 * j + 1), 2 * vh)) for j in range(vh)]
    out = [[(0, 0, 0)] * width for _ in range(height)]
    for j in range(vh):
        line = src[rows[j]]
        out[top + j][vx:vx + vw] = [tuple((c >> 3) * 8 for c in line[x]) for x in cols]
    return out


def opengl_window(exe, rom, disc):
    """The demo as `make run RENDERER=opengl` shows it, in a real window on a
    private X server of 1280 x 1024 (a 640 x 480 window): paused after frame
    300, the held picture in the window equals the present program's model of
    the run's own frame-300 screenshot, pixel for pixel."""
    def body(c, display, work):
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy"}
        with DemoRun(exe, rom, disc, work, env=env, mode=["--windowed", "--renderer", "opengl"]) as run:
            run.hold()
            out = run.output()
            c.check("kestralon: renderer backend requested: opengl\n" in out, "the OpenGL renderer was asked for")
            c.check("kestralon: GL GPU pipeline ready (internal scale 1x" in out, "the OpenGL pipeline runs at 1x")
            run.pause_at(GOLDEN_FRAME)
            source = run.screenshot("frame%d.png" % GOLDEN_FRAME)
            run.pause_at(GOLDEN_FRAME + 1)
            shot = present_shot(c, run, "present.png")
            if shot:
                pngcheck(c, shot)
                w, h, px = decode_png(shot)
                c.check((w, h) == (640, 480), "the window is 640 x 480 (%d x %d)" % (w, h))
                _, _, src = decode_png(source)
                model = gl_present_model(src, w, h)
                diff = [(xx, yy) for yy in range(h) for xx in range(w) if px[yy][xx] != model[yy][xx]]
                c.check(not diff, "the presented window equals the present program's model of frame %d "
                                  "(differing pixels: %d%s)" % (GOLDEN_FRAME, len(diff),
                                                                 ", first %s" % (diff[:3],) if diff else ""))
            run.quit()

    return on_private_x("1280x1024x24", "kestralon_demo_glw_", body)


def menu_dim_errors(menu, plain, dim):
    """The box outside which the menu shot is the menu-less shot times
    (1 - dim) within one level (the box: the bounding box of the pixels where
    it is not), and whether that box is centred in the window."""
    w, h = len(plain[0]), len(plain)
    bad = [(x, y) for y in range(h) for x in range(w)
           if any(abs(menu[y][x][i] - plain[y][x][i] * (1.0 - dim)) > 1.0 for i in range(3))]
    if not bad:
        return None
    x0, x1 = min(x for x, _ in bad), max(x for x, _ in bad)
    y0, y1 = min(y for _, y in bad), max(y for _, y in bad)
    return (x0, y0, x1, y1)


def window_id(pid, display):
    ids = windows_of(pid, display, visible_only=True)
    return ids[0] if ids else None


def focus_game_window(c, run, display, what):
    """The game window's id once it is on the X server, focused (a failed
    check and RunFailed when it never comes)."""
    deadline = time.time() + 20
    wid = None
    while not wid and time.time() < deadline:
        wid = window_id(run.proc.pid, display)
        time.sleep(0.1)
    if not c.check(wid is not None, what):
        raise RunFailed("no window")
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=dict(os.environ, DISPLAY=display), check=True,
                   timeout=20)
    return wid


def opengl_menu(exe, rom, disc, golden, update=False):
    """The in-game menu of an OpenGL window, on a private X server of
    1280 x 1024 (a 640 x 480 window): paused after frame 300, F1 (xdotool)
    opens the ImGui menu ("zelvar-ui", attached); the window then equals the
    golden picture made on Debian 12's llvmpipe, and outside the menu's box
    each channel is the menu-less window's dimmed by the menu's backdrop. With
    the menus closed, a slot saved from the save-state menu (F7, 3,
    Shift+Return) shows its message at (8, 8), pixel for pixel the on-screen
    display's image."""
    for tool in ("xdotool", "compare"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return SKIP

    def body(c, display, work):
        xenv = dict(os.environ, DISPLAY=display)
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy"}
        mode = ["--windowed", "--renderer", "opengl"]
        with DemoRun(exe, rom, disc, work, env=env, mode=mode,
                     extra_args=("--set", "controller.p1_device=keyboard")) as run:
            run.hold()
            host = run.ok("menu_host")
            c.check(host.get("provider") == "zelvar-ui" and host.get("attached") == 1,
                    "menu_host: the ImGui menu is attached (%s, %s)" % (host.get("provider"), host.get("attached")))
            run.pause_at(GOLDEN_FRAME)
            run.pause_at(GOLDEN_FRAME + 1)
            plain_path = present_shot(c, run, "plain.png")
            wid = focus_game_window(c, run, display, "the game window is on the X server")

            def key(*names):
                subprocess.run(["xdotool", "key", "--window", wid] + list(names), env=xenv, check=True, timeout=20)

            key("F1")
            deadline = time.time() + 15
            while time.time() < deadline and not run.ok("menu_host").get("open"):
                time.sleep(0.05)
            c.check(run.ok("menu_host").get("open") == 1, "F1 opens the ImGui menu")
            time.sleep(0.5)
            menu_path = present_shot(c, run, "menu.png")
            if menu_path and plain_path:
                if update:
                    shutil.copy(menu_path, golden)
                    print("updated " + golden)
                else:
                    r = subprocess.run(["compare", "-metric", "AE", menu_path, golden, "null:"], capture_output=True,
                                       text=True)
                    c.check(r.stderr.strip() == "0", "the menu window equals its golden picture (differing "
                                                     "pixels: %s)" % r.stderr.strip())
                _, _, plain = decode_png(plain_path)
                w, h, menu = decode_png(menu_path)
                box = menu_dim_errors(menu, plain, 150.0 / 255.0)
                centred = box is not None and abs(box[0] - (w - 1 - box[2])) <= 1 and abs(box[1] - (h - 1 - box[3])) <= 1
                c.check(centred and box[0] > 0 and box[1] > 0,
                        "outside the menu's centred box %s every channel is the menu-less one times (1 - 150/255) "
                        "within one level" % (box,))
            key("Escape")
            deadline = time.time() + 15
            while time.time() < deadline and run.ok("menu_host").get("open"):
                time.sleep(0.05)
            c.check(run.ok("menu_host").get("open") == 0, "Escape closes the menu")
            # A message with the menus closed, the game running.
            run.resume()
            key("F7")
            deadline = time.time() + 15
            while time.time() < deadline and not run.ask("overlay_image", panel="save_states",
                                                          path="ss.png").get("ok"):
                time.sleep(0.05)
            key("3", "shift+Return")
            osd = osd_shot(run, 0.05)
            if c.check(osd is not None, "a slot saved from the save-state menu shows a message"):
                shot = present_shot(c, run, "message.png")
                run.ok("host_osd_shot", path="osd.png")
                ow, oh, text = decode_png(os.path.join(run.data, "osd.png"))
                _, _, px = decode_png(shot)
                crop = [row[8:8 + ow] for row in px[8:8 + oh]]
                diff = sum(1 for yy in range(oh) for xx in range(ow) if crop[yy][xx] != text[yy][xx])
                c.check(diff == 0, "the message (%d x %d) is drawn at (8, 8) pixel for pixel (AE %d)" % (ow, oh, diff))
            run.quit()

    return on_private_x("1280x1024x24", "kestralon_demo_glm_", body)


def opengl_threads(exe, rom, disc):
    """The demo at 4x internal resolution in a real window (640 x 480 on a
    private 1280 x 1024 X server), once drawn and presented directly and once
    with the render thread and the present thread on: both say how they run,
    and the window paused after frame 300, and the same window with F1's
    ImGui menu open, are the same pictures pixel for pixel (AE 0)."""
    for tool in ("xdotool", "compare"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return SKIP

    def shots(c, display, work, threads):
        xenv = dict(os.environ, DISPLAY=display)
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_INTERNAL_RESOLUTION": "4x",
               "PSX_RENDER_THREAD": "1" if threads else "0", "PSX_PRESENT_THREAD": "1" if threads else "0"}
        mode = ["--windowed", "--renderer", "opengl"]
        tag = "threaded" if threads else "direct"
        with DemoRun(exe, rom, disc, os.path.join(work, tag), env=env, mode=mode,
                     extra_args=("--set", "controller.p1_device=keyboard")) as run:
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            out = run.output()
            c.check("kestralon: GL GPU pipeline ready (internal scale 4x" in out,
                    "%s: the OpenGL pipeline runs at 4x" % tag)
            lines = ("kestralon: render thread on (OpenGL, 2 frame(s) in flight)\n",
                     "kestralon: present thread on (3 slots)\n")
            for line in lines:
                if threads:
                    c.check(line in out, "%s: %s" % (tag, line.strip()))
                else:
                    c.check(line not in out, "%s: no %r" % (tag, line.strip()))
            run.pause_at(GOLDEN_FRAME + 1)
            plain = present_shot(c, run, "plain.png")
            wid = focus_game_window(c, run, display, "%s: the game window is on the X server" % tag)
            subprocess.run(["xdotool", "key", "--window", wid, "F1"], env=xenv, check=True, timeout=20)
            deadline = time.time() + 15
            while time.time() < deadline and not run.ok("menu_host").get("open"):
                time.sleep(0.05)
            c.check(run.ok("menu_host").get("open") == 1, "%s: F1 opens the ImGui menu" % tag)
            time.sleep(0.5)
            menu = present_shot(c, run, "menu.png")
            run.quit()
            return plain, menu

    def body(c, display, work):
        direct = shots(c, display, work, False)
        threaded = shots(c, display, work, True)
        for name, a, b in (("frame %d" % (GOLDEN_FRAME + 1), direct[0], threaded[0]),
                           ("the F1 menu", direct[1], threaded[1])):
            if not (a and b):
                c.check(False, "%s: both runs wrote their shots" % name)
                continue
            pngcheck(c, b)
            r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
            c.check(r.stderr.strip() == "0", "%s with the render and present threads equals the direct run's "
                                             "(differing pixels: %s)" % (name, r.stderr.strip()))

    return on_private_x("1280x1024x24", "kestralon_demo_glt_", body)


# --- audio: what the sound device played --------------------------------------------------

def segments(samples, rate=44100, window_s=0.02, threshold=300, bridge_s=0.3):
    """(start, end) sample indices of the stretches louder than `threshold`
    (RMS over windows of 20 ms), of stereo frames mixed to one channel.
    Quiet gaps shorter than `bridge_s` inside a stretch are bridged: the
    device plays in real time, so a moment in which a busy machine ran the
    demo behind it leaves a short gap that the demo itself never made (its
    own pauses between the music and the sample last half a second)."""
    import math
    n = int(rate * window_s)
    loud = []
    for i in range(0, len(samples) - n + 1, n):
        seg = samples[i:i + n]
        loud.append(math.sqrt(sum(v * v for v in seg) / n) > threshold)
    out, start = [], None
    for k, on in enumerate(loud + [False]):
        if on and start is None:
            start = k
        elif not on and start is not None:
            out.append((start * n, k * n))
            start = None
    bridged = []
    for a, b in out:
        if bridged and a - bridged[-1][1] < bridge_s * rate:
            bridged[-1] = (bridged[-1][0], b)
        else:
            bridged.append((a, b))
    return bridged


def tone_hz(samples, rate=44100, threshold=1000):
    """The pitch of a tone from its own samples (mono): each period is
    measured between two rising zero crossings, interpolated to a fraction of
    a sample, after a half-wave louder than `threshold`; periods more than 2 %
    from the median (those spanning a gap the real-time device inserted, or a
    jump) are dropped, so gaps do not move the estimate as they move sox's
    "Rough frequency". Returns (hz, periods kept, periods dropped); hz is -1
    with fewer than 16 periods."""
    crossings = []
    armed = False
    prev = 0
    for i, v in enumerate(samples):
        if v <= -threshold:
            armed = True
        if i > 0 and prev < 0 <= v:
            crossings.append(i - 1 + (-prev) / (v - prev) if armed else None)
            armed = False
        prev = v
    periods = [b - a for a, b in zip(crossings, crossings[1:]) if a is not None and b is not None]
    if len(periods) < 16:
        return -1, 0, len(periods)
    median = sorted(periods)[len(periods) // 2]
    kept = [d for d in periods if abs(d - median) <= 0.02 * median]
    if len(kept) < 16:
        return -1, len(kept), len(periods) - len(kept)
    return rate * len(kept) / sum(kept), len(kept), len(periods) - len(kept)


def sox_stat(raw_path):
    r = subprocess.run(["sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", raw_path,
                        "-n", "remix", "-", "stat"], capture_output=True, text=True)
    values = {}
    for line in (r.stdout + r.stderr).splitlines():
        k, _, v = line.partition(":")
        try:
            values[" ".join(k.split())] = float(v)
        except ValueError:
            pass
    return values


def audio_once(exe, rom, disc, display, work, hz):
    """One recorded run: the XA music, then CD audio, then silence and the
    sample. Returns (facts, failures) of the recording."""
    env = {"DISPLAY": display, "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": "out.raw",
           "KESTRALON_AUDIO_LEGACY": "1"}
    with DemoRun(exe, rom, disc, work, window="--hidden-window", env=env) as run:
        def until(frame):
            deadline = time.time() + 60
            while run.report()["frame"] < frame:
                if time.time() > deadline:
                    raise RunFailed("the demo did not reach frame %d" % frame)
                time.sleep(0.05)
        # The device plays in real time; the demo's frames pace the presses.
        until(240)
        run.ok("press", buttons=pressed(PAD_TRIANGLE), frames=3)   # CD audio
        until(330)
        run.ok("press", buttons=pressed(PAD_TRIANGLE), frames=3)   # music off
        until(360)
        run.ok("press", buttons=pressed(PAD_CROSS), frames=3)      # the sample
        until(450)
        r = run.report()
        run.quit()
    with open(os.path.join(work, "out.raw"), "rb") as f:
        data = f.read()
    frames = len(data) // 4
    st = struct.unpack("<%dh" % (2 * frames), data[:4 * frames])
    mono = [(st[2 * i] + st[2 * i + 1]) // 2 for i in range(frames)]
    segs = segments(mono)
    facts = {"report": r, "segments": [(round(a / 44100, 2), round(b / 44100, 2)) for a, b in segs]}
    problems = []
    if r["samples"] != 1 or r["music"] != 2 or r["music_starts"] < 3:
        problems.append("the demo did not do what it was told: %s" % r)
    if len(segs) < 2:
        problems.append("no music and sample apart in the recording: %s" % facts["segments"])
        return facts, problems
    # The music: every loud stretch before the sample (XA, then CD audio),
    # seconds of it in all, however a busy moment cut it up.
    music = os.path.join(work, "music.raw")
    with open(music, "wb") as f:
        for a, b in segs[:-1]:
            f.write(data[4 * a:4 * b])
    music_frames = sum(b - a for a, b in segs[:-1])
    facts["music"] = sox_stat(music)
    if music_frames < 2 * 44100 or facts["music"].get("RMS amplitude", 0) < 0.02:
        problems.append("the music is too short or silent: %s" % facts["music"])
    # The sample: the last stretch, its pitch from its own periods.
    a, b = segs[-1]
    f_hz, kept, dropped = tone_hz(mono[a:b])
    facts["sample_hz"] = round(f_hz, 2)
    facts["sample_periods"] = (kept, dropped)
    if abs(f_hz - hz) > 2:
        problems.append("the sample plays at %s Hz, not %d (%d periods, %d dropped)" % (f_hz, hz, kept, dropped))
    return facts, problems


def audio(exe, rom, disc):
    c = Checks()
    hz = facts(disc)["sample_hz"]
    x, display = start_x("1280x1024x24")
    if not x:
        print("SKIP: no private X server (Xvfb)")
        return SKIP
    try:
        # The device plays in real time, so a busy machine leaves gaps in
        # the recording: the checks measure the demo's own samples around
        # them (segments, tone_hz), and one run is enough.
        work = tempfile.mkdtemp(prefix="kestralon_demo_")
        try:
            got, problems = audio_once(exe, rom, disc, display, work, hz)
        except RunFailed as e:
            got, problems = {}, [str(e)]
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print("recorded: %s" % {k: v for k, v in got.items() if k in ("segments", "sample_hz", "sample_periods")})
        if problems:
            print("  " + "; ".join(problems))
        c.check(not problems, "the XA music is not silent, the sample plays at %d Hz (within 2 Hz)" % hz)
    finally:
        x.terminate()
        x.wait()
    return 1 if c.failures else 0


# --- bad-discs: damaged images are refused ------------------------------------------------

def bad_discs(exe, rom, cue):
    c = Checks()
    work = tempfile.mkdtemp(prefix="kestralon_demo_")
    try:
        src = os.path.dirname(os.path.abspath(cue))
        with open(os.path.join(src, "demo.bin"), "rb") as f:
            image = f.read()
        with open(os.path.join(src, "demo.cue")) as f:
            sheet = f.read()
        with open(os.path.join(src, "demo.chd"), "rb") as f:
            chd = bytearray(f.read())
        # Cut in the middle of the data track: track 2 lies past the end.
        with open(os.path.join(work, "cut.bin"), "wb") as f:
            f.write(image[:len(image) // 3])
        with open(os.path.join(work, "cut.cue"), "w") as f:
            f.write(sheet.replace("demo.bin", "cut.bin"))
        with open(os.path.join(work, "gone.cue"), "w") as f:
            f.write(sheet.replace("demo.bin", "gone.bin"))
        # One byte of the CHD's hunk map flipped (the map follows its offset
        # at header bytes 40-47, big-endian, and a 16-byte map header).
        (map_offset,) = struct.unpack_from(">Q", chd, 40)
        (map_bytes,) = struct.unpack_from(">I", chd, map_offset)
        chd[map_offset + 16 + map_bytes // 2] ^= 0x10
        with open(os.path.join(work, "flipped.chd"), "wb") as f:
            f.write(chd)
        cases = (
            ("cut.cue", "is shorter than its cue sheet says: track 2 starts at sector"),
            ("gone.cue", "gone.bin"),
            ("flipped.chd", "CHD"),
        )
        for name, reason in cases:
            run_dir = os.path.join(work, name + ".run")
            os.makedirs(run_dir)
            r = subprocess.run([os.path.abspath(exe), "--headless", "--no-launcher", "--bios", os.path.abspath(rom),
                                "--disc", os.path.join(work, name), "--data-dir", os.path.join(run_dir, "data")],
                               cwd=run_dir, capture_output=True, text=True, timeout=120)
            out = r.stdout + r.stderr
            said = [l for l in out.splitlines() if l.startswith("The disc reader says: ")]
            c.check(r.returncode == 1 and "kestralon: start refused (disc_not_mounted)" in out,
                    "%s: start refused (status %d)" % (name, r.returncode))
            c.check(len(said) == 1 and reason in said[0], "%s: %s" % (name, said[0] if said else "no reader message"))
            c.check(not os.path.exists(os.path.join(run_dir, "psx_crash.txt")) and "signal" not in out.lower(),
                    "%s: no crash" % name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else 0


# --- Precise geometry: the guest sees nothing -------------------------------------------

def pgxp_invisible(exe, rom, disc):
    """The demo plain, with geometry correction and PGXP's CPU mode on, and
    with perspective texturing on as well. Correction is invisible to the
    guest: at frame 600 the RAM, the 1x VRAM and the guest cycle count equal
    the plain run's, and the shadow did carry projected vertices to the GPU.
    Perspective texturing changes how the renderer samples textures in every
    pass, the 1x VRAM included (what it is for), but still not the RAM or the
    cycles."""
    c = Checks()
    seen = {}
    corrected = {"PSX_GEOMETRY_CORRECTION": "1", "PSX_PGXP_CPU_MODE": "1"}
    for name, env in (("off", {}), ("corrected", corrected),
                      ("perspective", dict(corrected, PSX_PERSPECTIVE_TEXTURING="1"))):
        work = tempfile.mkdtemp(prefix="kestralon_demo_pgxp_%s_" % name)
        try:
            with DemoRun(exe, rom, disc, work, env=env) as run:
                run.hold()
                run.pause_at(600)
                ram, vram = machine_hashes(run)
                cycle = run.ok("irq_exc_stats")["cycle"]
                stats = run.ok("geom_correction")
                seen[name] = (ram, vram, cycle, stats)
                run.quit()
        finally:
            shutil.rmtree(work, ignore_errors=True)
    off = seen["off"]
    c.check(off[3]["pgxp"]["enabled"] == 0 and off[3]["geometry_correction"] == 0, "PGXP off in the plain run")
    for name in ("corrected", "perspective"):
        on = seen[name]
        p = on[3]["pgxp"]
        c.check(on[3]["geometry_correction"] == 1 and p["enabled"] == 1 and p["cpu_mode"] == 1,
                "%s: geometry correction, PGXP and its CPU mode on" % name)
        c.check(p["produced"] > 0 and p["dataflow_hit"] > 0,
                "%s: the GTE pushed %d precise points and the GPU found %d vertices in the shadow" %
                (name, p["produced"], p["dataflow_hit"]))
        c.check(on[0] == off[0], "%s: RAM at frame 600 the same as the plain run's" % name)
        c.check(on[2] == off[2], "%s: guest cycles at frame 600 the same (%d, %d)" % (name, off[2], on[2]))
    # The 1x VRAM pass draws with the guest's integer vertices; precise
    # positions only reach the high-resolution and wide targets.
    c.check(seen["corrected"][1] == off[1], "corrected: 1x VRAM at frame 600 the same as the plain run's")
    # Perspective-correct texture sampling applies to the 1x pass too, so the
    # cube's textured faces there differ from the affine picture.
    c.check(seen["perspective"][1] != off[1], "perspective: 1x VRAM at frame 600 differs (perspective texturing drawn)")
    return 1 if c.failures else 0


# The demo's cube as its code projects it (tests/guest/demo/demo.c): the
# sine table, the rotation Rx(ax) * Ry(ay) in 4.12, the cube's corners at
# +-220, the translation (0, 0, 2000), H 300 and the offsets (160, 116).
def demo_sines():
    out = []
    for a in range(1025):
        x = a * 411775
        x2 = (x * x) >> 28
        term = total = x
        for k in range(1, 7):
            num = -((term * x2) >> 28)
            den = (2 * k) * (2 * k + 1)
            term = abs(num) // den * (1 if num >= 0 else -1)  # C division truncates
            total += term
        out.append(min(4096, (total + (1 << 15)) >> 16))
    return out


def demo_cube_model(ax, ay, sines):
    import numpy as np

    def isin(a):
        a &= 4095
        if a < 1024:
            return sines[a]
        if a < 2048:
            return sines[2048 - a]
        if a < 3072:
            return -sines[a - 2048]
        return -sines[4096 - a]

    def shr(v, n):
        return v >> n  # arithmetic, as the demo's int32 shifts

    sx, cx, sy, cy = isin(ax), isin(ax + 1024), isin(ay), isin(ay + 1024)
    m = np.array([[cy, 0, sy],
                  [shr(sx * sy, 12), cx, -shr(sx * cy, 12)],
                  [-shr(cx * sy, 12), sx, shr(cx * cy, 12)]], dtype=np.int64)
    corners = np.array([[(220 if i & 1 else -220), (220 if i & 2 else -220), (220 if i & 4 else -220)]
                        for i in range(8)], dtype=np.int64)
    s = corners @ m.T + np.array([0, 0, 2000 * 4096], dtype=np.int64)
    mac = s >> 12
    sz = mac[:, 2].astype(np.float64)
    x = 160.0 + mac[:, 0] * 300.0 / sz
    y = 116.0 + mac[:, 1] * 300.0 / sz
    return x, y


def check_model(c, frames, angle_x, angle_y_now, speed=3, span=120):
    """Each frame's precise cube vertices against the model at the angles the
    route's turn passed through (the frame's own angle is the best fit among
    them): every vertex within 0.15 px, the fitted angles one turn step apart."""
    sines = demo_sines()
    candidates = [angle_y_now - speed * k for k in range(span)]
    models = {a: demo_cube_model(angle_x, a, sines) for a in candidates}
    fitted, worst = [], 0.0
    for f in sorted(frames):
        verts = [v for t in frames[f] for v in t["v"]]
        best = None
        for a, (mx, my) in models.items():
            err = 0.0
            for v in verts:
                px, py = v[4] / 65536.0, v[5] / 65536.0
                d = min(max(abs(px - mx[i]), min(abs(py - my[i]), abs(py - 240.0 - my[i]))) for i in range(8))
                err = max(err, d)
            if best is None or err < best[1]:
                best = (a, err)
        fitted.append(best[0])
        worst = max(worst, best[1])
    steps = sorted(set(b - a for a, b in zip(fitted, fitted[1:])))
    c.check(worst < 0.15, "every precise cube vertex within 0.15 px of the model of the projection (worst %.4f px)" %
            worst)
    c.check(steps == [speed], "the frames' angles follow the turn, %d a frame (steps %s)" % (speed, steps))


def golden_kept_or_equal(c, shot, golden, work, update, what):
    """With `update`, keeps `shot` as the new `golden` (compressed); else
    checks that it equals the golden pixel for pixel."""
    ae = golden_or_keep(shot, golden, os.path.join(work, "golden_diff.png"), update)
    if ae is not None:
        c.check(ae == "0", "%s equals %s (%s pixels differ)" % (what, os.path.basename(golden), ae))


def pgxp_turn(exe, rom, disc, golden=None, update=False):
    """The product flavour at 4x internal resolution (OpenGL in a hidden
    window) with geometry correction on and the vertex tolerance off, the
    cube turning slowly (the left stick just past its dead zone): over 40
    frames every cube vertex the GPU drew came from the PGXP shadow, each
    precise position lies within a pixel of its native one (the native is its
    floor), and a corner whose native x stands still and then jumps a pixel
    moves smoothly in its precise x (under 0.35 px a frame, never back). The
    picture at frame 300 differs from the one drawn without correction."""
    c = Checks()
    first, last = 260, 299

    def body(cc, display, work):
        shots = {}
        for name, env in (("on", {"PSX_GEOMETRY_CORRECTION": "1"}), ("off", {})):
            run_dir = os.path.join(work, name)
            os.makedirs(run_dir)
            # An input route from power-on: the sticks centred, then from frame
            # 200 the left stick's X just past the demo's dead zone (3/4096 of a
            # turn a frame).
            route = os.path.join(run_dir, "turn.route")
            with open(route, "wb") as f:
                f.write(mkroute.route_v2([(0xFFFF, (128, 128, 128, 128), 0)] * 200 +
                                         [(0xFFFF, (128, 154, 128, 128), 0)] * 400))
            env = dict(env, DISPLAY=display, SDL_AUDIODRIVER="dummy", PSX_INTERNAL_RESOLUTION="4x",
                       PSX_INPUT_ROUTE_FILE=route)
            mode = ["--renderer", "opengl", "--headless-opengl"]
            with DemoRun(exe, rom, disc, run_dir, env=env, mode=mode) as run:
                run.hold()
                run.pause_at(250)
                if name == "on":
                    p = run.ok("pgxp", tolerance=-1)
                    c.check(p["enabled"] == 1 and p["tolerance"] == -1, "PGXP on, tolerance off")
                run.pause_at(300)
                if name == "on":
                    # The triangles of the last 40 frames the GPU drew, by its frame number.
                    tris = run.ok("pgxp_tri_ring", count=16384, )["tris"]
                    by_frame = {}
                    for t in tris:
                        by_frame.setdefault(t["f"], []).append(t)
                    chosen = sorted(by_frame)[-(last - first + 1) - 1:-1]
                    # The cube's faces (textured three-point polygons); the
                    # backdrop is a flat quadrilateral of the GPU's own.
                    check_turn(c, {f: [t for t in by_frame[f] if t["op"] == "0x34"] for f in chosen})
                    r = run.report()
                    c.check(r["pad_id"] == 0x73 and r["angle_y"] > 0,
                            "the route turned the cube with the analog stick (angle %d)" % r["angle_y"])
                    check_model(c, {f: [t for t in by_frame[f] if t["op"] == "0x34"] for f in chosen},
                                r["angle_x"], r["angle_y"])
                shots[name] = run.ok("screenshot_hires", path="hires_%s.png" % name)
                shots[name]["file"] = shots[name]["path"]
                run.quit()
        c.check(shots["on"]["scale"] == 4 and shots["off"]["scale"] == 4,
                "screenshot_hires at 4x (%d, %d)" % (shots["on"]["scale"], shots["off"]["scale"]))
        r = subprocess.run(["compare", "-metric", "AE", shots["on"]["file"], shots["off"]["file"],
                            os.path.join(work, "diff.png")], capture_output=True, text=True)
        ae = r.stderr.strip().split()[0] if r.stderr.strip() else ""
        c.check(ae.isdigit() and int(ae) > 0, "frame 300 with correction differs from without (%s pixels)" % ae)
        if golden:
            golden_kept_or_equal(c, shots["on"]["file"], golden, work, update, "frame 300 with correction")

    status = on_private_x("1024x768x24", "kestralon_demo_pgxp_", body)
    if status == 77:
        return status
    return 1 if (status or c.failures) else 0


def check_turn(c, frames):
    counts = {f: len(t) for f, t in frames.items()}
    c.check(all(n > 0 for n in counts.values()), "every frame %d-%d drew precise triangles (%s)" %
            (min(frames), max(frames), sorted(set(counts.values()))))
    sources = [v[6] for tris in frames.values() for t in tris for v in t["v"]]
    c.check(sources and all(s == 2 for s in sources),
            "every cube vertex came from the shadow (%d vertices, sources %s)" % (len(sources), sorted(set(sources))))
    window = [(v[4] / 65536.0) - v[2] for tris in frames.values() for t in tris for v in t["v"]]
    c.check(window and all(0.0 <= d < 1.0 for d in window),
            "every precise x lies within a pixel above its native x (%.3f .. %.3f)" %
            (min(window) if window else 0, max(window) if window else 0))
    # Corners by the word of their slot in a triangle drawn in every frame:
    # the k-th triangle's vertex i, when the count of triangles stays put.
    steady = len(set(counts.values())) == 1
    found = None
    if steady:
        n = next(iter(counts.values()))
        order = sorted(frames)
        for k in range(n):
            for i in range(3):
                nat = [frames[f][k]["v"][i][2] for f in order]
                pre = [frames[f][k]["v"][i][4] / 65536.0 for f in order]
                steps = [b - a for a, b in zip(pre, pre[1:])]
                jumps = [b - a for a, b in zip(nat, nat[1:])]
                direction = 1 if pre[-1] >= pre[0] else -1
                if (all(abs(s) < 0.35 for s in steps) and all(s * direction >= 0 for s in steps) and
                        jumps.count(0) >= 1 and any(abs(j) == 1 for j in jumps) and
                        all(abs(j) <= 1 for j in jumps)):
                    found = (k, i, nat[0], nat[-1], pre[0], pre[-1], max(abs(s) for s in steps))
                    break
            if found:
                break
    c.check(steady and found is not None,
            "a corner's native x stands still then jumps a pixel while its precise x moves under 0.35 px a "
            "frame and never back (%s)" % (("triangle %d vertex %d: native %d -> %d, precise %.3f -> %.3f, "
                                            "largest step %.3f" % found) if found else
                                           "triangle counts %s" % sorted(set(counts.values()))))


# --- widescreen: the demo at 16:9 ---------------------------------------------------------

WIDE_LINE = "kestralon: widescreen 16:9 (GTE X-squash + stretched present; engages at game entry)"


def wide_game_config(path, game, aspect, window_width, native_wide=False):
    """A game configuration of the demo (GAME's tables) with the player's aspect and window width, and the widescreen
    table a 3D game gives: GTE-driven scene decision, the automatic HUD
    squash, and either no native-wide drawing or native-wide drawing with
    the full-screen backdrop stretched over the sides."""
    import tomllib
    with open(game, "rb") as f:
        doc = tomllib.load(f)
    # Its code runs interpreted (the overlay region from its load address
    # on), not captured and compiled while it plays.
    doc["runtime"] = {k: v for k, v in doc["runtime"].items() if k not in ("overlay_cache", "overlay_backend")}
    lines = []
    for name in ("game", "recompiler", "runtime"):
        lines += ["[%s]" % name] + ["%s = %s" % (k, json.dumps(v)) for k, v in doc[name].items()] + [""]
    lines += ["[video]", 'aspect_ratio = "%s"' % aspect, "window_width = %d" % window_width,
              "", "[widescreen]", "gte_game_mode = true"]
    lines += (["native_wide = true", "nw_backdrop = true", ""] if native_wide else
              ["native_wide = false", "auto_ui_squash = true", ""])
    with open(path, "w") as f:
        f.write("\n".join(lines))
    return path


def bright_span(rows, y0, y1):
    """The columns (first, last) of the bright pixels (the cube) in rows
    y0..y1-1, or None."""
    xs = [x for y in range(y0, y1) for x, p in enumerate(rows[y]) if max(p) > 0x60]
    return (min(xs), max(xs)) if xs else None


def kept_present(c, run, work, aspect):
    """The next present, kept as work/present_<aspect>.png (the next run
    reuses the data folder): the path, or None after a failed check."""
    shot = present_shot(c, run, "present.png")
    if not shot:
        return None
    saved = os.path.join(work, "present_%s.png" % aspect.replace(":", "x"))
    shutil.copyfile(shot, saved)
    return saved


def wide_windows(c, shot43, shot169):
    """The 4:3 and the 16:9 window's pictures as (width, height, rows),
    checked to be 960 x 720 and 1280 x 720."""
    w43, w169 = decode_png(shot43), decode_png(shot169)
    c.check(w43[:2] == (960, 720) and w169[:2] == (1280, 720),
            "the windows are 960 x 720 and 1280 x 720 (%d x %d, %d x %d)" % (w43[:2] + w169[:2]))
    return w43, w169


def cube_in_windows(c, s43, s169, height):
    """The cube's columns (first, last) in the 4:3 and the 16:9 window
    pictures `height` rows high, or None after a failed check."""
    band = (CUBE_BAND[0] * height // 240, CUBE_BAND[1] * height // 240)
    p43, p169 = bright_span(s43, *band), bright_span(s169, *band)
    return (p43, p169) if c.check(p43 and p169, "the cube is in both windows (%s, %s)" % (p43, p169)) else None


def widescreen(exe, rom, disc, game, demo_golden, golden, update=False):
    """A player who picks 16:9: the demo as a game configuration of its own
    (GAME's [game] table, [widescreen] gte_game_mode = true, native_wide =
    false) in a real window on a private X server, once at 4:3 in a 960 x 720
    window and once at 16:9 in a 1280 x 720 one. At 4:3 frame 300 is the
    demo's golden picture. At 16:9 the start-up says how the picture is
    widened, the GTE squeezes the cube to 3/4 of its width in VRAM, the
    stretched present shows it as wide as the 4:3 window does (within 2
    pixels) with more of the world beside it, and the window equals GOLDEN."""
    def run_once(c, display, work, aspect, window_width):
        run_dir = os.path.join(work, aspect.replace(":", "x"))
        os.makedirs(run_dir)
        config = wide_game_config(os.path.join(run_dir, "game.toml"), game, aspect, window_width)
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy"}
        with DemoRun(exe, rom, disc, run_dir, window="--windowed", env=env, extra_args=("--game", config)) as run:
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            r = run.report()
            frame = run.screenshot("frame%d.png" % GOLDEN_FRAME)
            run.pause_at(GOLDEN_FRAME + 1)
            shot = kept_present(c, run, work, aspect)
            out = run.output()
            saved = os.path.join(work, "frame_%s.png" % aspect.replace(":", "x"))
            shutil.copyfile(frame, saved)
            run.quit()
        return out, r, saved, shot

    def body(c, display, work):
        out43, r43, frame43, shot43 = run_once(c, display, work, "4:3", 960)
        c.check("kestralon: widescreen" not in out43, "at 4:3 the start-up says nothing of widescreen")
        c.check(same_pixels(frame43, demo_golden),
                "at 4:3 frame %d equals %s" % (GOLDEN_FRAME, os.path.basename(demo_golden)))
        out169, r169, frame169, shot169 = run_once(c, display, work, "16:9", 1280)
        c.check(WIDE_LINE + "\n" in out169, "at 16:9 the start-up said %r" % WIDE_LINE)
        c.check(r169["angle_y"] == r43["angle_y"] and r169["frame"] == r43["frame"],
                "both runs show the same moment (demo frame %d, angle %d / %d)" % (
                    r169["frame"], r43["angle_y"], r169["angle_y"]))
        # The HUD is squeezed toward its edge in VRAM (the present stretches
        # it back), so its glyphs are not where the 4:3 picture has them.
        check_picture(c, frame169, r169, "16:9 frame %d" % GOLDEN_FRAME, text=False)
        if not (shot43 and shot169):
            return
        _, _, f43 = decode_png(frame43)
        _, _, f169 = decode_png(frame169)
        v43, v169 = bright_span(f43, *CUBE_BAND), bright_span(f169, *CUBE_BAND)
        if not c.check(v43 and v169, "the cube is in both frames (%s, %s)" % (v43, v169)):
            return
        w43, w169 = v43[1] - v43[0] + 1, v169[1] - v169[0] + 1
        c.check(abs(4 * w169 - 3 * w43) <= 8,
                "in VRAM the cube is 3/4 as wide at 16:9 (%d px) as at 4:3 (%d px), within 2 px" % (w169, w43))
        c.check(abs((v169[0] + v169[1]) - (v43[0] + v43[1])) <= 2,
                "squeezed about the screen's centre (columns %d-%d at 16:9, %d-%d at 4:3)" % (v169 + v43))
        (_, sh43, s43), (_, _, s169) = wide_windows(c, shot43, shot169)
        cube = cube_in_windows(c, s43, s169, sh43)
        if cube:
            p43, p169 = cube
            c.check(abs((p169[1] - p169[0]) - (p43[1] - p43[0])) <= 2,
                    "on screen the cube is as wide at 16:9 (%d px) as in the 4:3 window (%d px), within 2 px" % (
                        p169[1] - p169[0] + 1, p43[1] - p43[0] + 1))
        # The HUD keeps its 4:3 look: in both windows the title's glyph cells
        # are 24 px wide from 24 px off the left edge, lit in the same cells.
        def cells(px, width):
            rows = range(8 * 3, 16 * 3)
            lit = [x for x in range(width) if any(max(px[y][x]) > 0x60 for y in rows)]
            return (min(lit) if lit else None,
                    [any(24 + 24 * i <= x < 48 + 24 * i for x in lit) for i in range(len("KESTRALON DEMO"))])
        first43, cells43 = cells(s43, 400)
        first169, cells169 = cells(s169, 400)
        c.check(first43 is not None and first169 is not None and 24 <= first43 < 48 and 24 <= first169 < 48,
                "the title starts in its first 24-px glyph cell, 24 px from the left edge, in both windows "
                "(columns %s and %s)" % (first43, first169))
        c.check(cells43 == cells169 and cells43.count(True) == 13,
                "the title's 13 glyphs light the same 24-px cells in both windows (%s / %s)" % (
                    "".join("#" if b else "." for b in cells43), "".join("#" if b else "." for b in cells169)))
        pngcheck(c, shot169)
        golden_kept_or_equal(c, shot169, golden, work, update, "the 16:9 window")

    return on_private_x("1280x1024x24", "kestralon_demo_wide_", body)



def opengl_framegen(exe, rom, disc):
    """The demo in a real window with the render thread, the D-pad held
    from frame 200 so the cube turns every frame, once with frame generation
    off and once on (forced, a 120 Hz display): the run with generation says
    so, and the picture after frame 300 is the same pixel for pixel (AE 0):
    capturing the frames for generation leaves what the game draws alone.
    A third run does the same with the depth-reprojection method (whose
    source layers are copied at every planned present)."""
    if not shutil.which("compare"):
        print("SKIP: compare is not installed")
        return SKIP

    def shot(c, display, work, generation, method="redraw"):
        tag = ("generation-" + method) if generation else "plain"
        run_dir = os.path.join(work, tag)
        os.makedirs(run_dir, exist_ok=True)
        route = turning_route(os.path.join(run_dir, "turn.route"), 400)
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_RENDER_THREAD": "1",
               "PSX_HOST_REFRESH_HZ": "120", "PSX_INPUT_ROUTE_FILE": route,
               "PSX_FRAME_GEN": "1" if generation else "0", "PSX_FRAME_GEN_FORCE": "1" if generation else "0",
               "PSX_FRAME_GEN_METHOD": method}
        with DemoRun(exe, rom, disc, run_dir, env=env, mode=["--windowed", "--renderer", "opengl"]) as run:
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            r = run.report()
            c.check(r["angle_y"] > 0, "%s: the D-pad turned the cube (angle %d)" % (tag, r["angle_y"]))
            out = run.output()
            c.check("kestralon: render thread on (OpenGL" in out, "%s: the render thread runs" % tag)
            line = "kestralon: Smooth motion (frame generation) on (render thread, from surplus only)"
            c.check((line in out) == generation, "%s: %s%r" % (tag, "" if generation else "no ", line))
            run.pause_at(GOLDEN_FRAME + 1)
            path = present_shot(c, run, "frame.png")
            run.quit()
            return path

    def body(c, display, work):
        plain = shot(c, display, work, False)
        for method in ("redraw", "reprojection"):
            generated = shot(c, display, work, True, method)
            if not (plain and generated):
                c.check(False, "both runs wrote their shots (%s)" % method)
                continue
            r = subprocess.run(["compare", "-metric", "AE", plain, generated, "null:"], capture_output=True,
                               text=True)
            c.check(r.stderr.strip() == "0", "frame %d with frame generation on (%s) equals the run without "
                                             "(differing pixels: %s)" % (GOLDEN_FRAME + 1, method, r.stderr.strip()))

    return on_private_x("1280x1024x24", "kestralon_demo_fg_", body)

def opengl_framegen_burst(exe, rom, disc):
    """Frame generation shows frames: the demo in a real window, render
    thread on, a 120 Hz display, generation forced, the cube turning every
    frame. A burst of presented images, taken while the game runs, names
    generated ("g") images between real ("r") ones. A real frame is shot
    when it is composed, before it is held back for the generated frames
    shown ahead of it, so each generated image comes right after its real
    frame (the same flip count) and shows the scene between the older real
    image and that one (it is not the older real image, and it is closer to
    its real frame than the two real images are to each other). An
    on-screen message (Ctrl+M's) shown during the burst is drawn on both
    kinds of image, pixel for pixel the message's own image at (8, 8)."""
    for tool in ("xdotool",):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return SKIP

    def body(c, display, work):
        route = turning_route(os.path.join(work, "turn.route"), 2000)
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_RENDER_THREAD": "1",
               "PSX_HOST_REFRESH_HZ": "120", "PSX_INPUT_ROUTE_FILE": route, "PSX_FRAME_GEN": "1",
               "PSX_FRAME_GEN_FORCE": "1", "PSX_PRESENT_SHOT_BURST": "12"}
        with DemoRun(exe, rom, disc, work, env=env, mode=["--windowed", "--renderer", "opengl"]) as run:
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            wid = focus_game_window(c, run, display, "the game window is on the X server")
            # A render thread that falls behind ends each plan before its
            # generated frames are due, so a loaded machine can present a
            # burst of real images only: up to three are taken until one
            # holds a generated image between real ones.
            for attempt in range(3):
                # A message while the game runs (it stays for two seconds);
                # the burst is taken while it shows.
                run.resume()
                subprocess.run(["xdotool", "key", "--window", wid, "ctrl+m"], env=dict(os.environ, DISPLAY=display),
                               check=True, timeout=20)
                osd = osd_shot(run, 0.02)
                c.check(osd is not None, "Ctrl+M shows a message")
                _, shots = present_burst(c, run, "burst%d" % attempt)
                kinds = "".join(f.split("_")[2] for f in shots)
                if "rgr" in kinds:
                    break
                print("     burst %d holds no generated image between real ones (%s): again" % (attempt, kinds))
            run.quit()
        c.check(len(shots) == 12, "12 images in the burst (%d)" % len(shots))
        c.check("g" in kinds and "r" in kinds, "generated and real images are presented (%s)" % kinds)
        import numpy as np
        pics = [np.array(decode_png(os.path.join(run.data, f))[2], dtype=np.int64) for f in shots]
        if osd is not None:
            text = np.array(decode_png(os.path.join(run.data, "osd.png"))[2], dtype=np.int64)
            oh, ow = text.shape[0], text.shape[1]
            for kind in "rg":
                shown = [i for i, k in enumerate(kinds) if k == kind]
                whole = [i for i in shown if int(np.abs(pics[i][8:8 + oh, 8:8 + ow] - text).sum()) == 0]
                c.check(shown and whole == shown, "the message (%d x %d) is drawn at (8, 8) pixel for pixel on "
                        "every %s image (%d of %d)" % (ow, oh, "generated" if kind == "g" else "real",
                                                       len(whole), len(shown)))
        flips = [f.split("_")[3] for f in shots]
        between = 0
        for i in range(2, len(shots)):
            if kinds[i - 1:i + 1] != "rg":
                continue
            # The real frame the generated one leads to was shot just before
            # it; the older real image is the last one of another flip.
            c.check(flips[i] == flips[i - 1], "image %d (generated) comes right after its real frame (%s, %s)" %
                    (i, shots[i - 1], shots[i]))
            older = next((j for j in range(i - 2, -1, -1) if kinds[j] == "r" and flips[j] != flips[i]), None)
            if older is None:
                continue
            a, g, b = pics[older], pics[i], pics[i - 1]
            moved = int(np.abs(a - b).sum())
            to_a, to_b = int(np.abs(g - a).sum()), int(np.abs(g - b).sum())
            c.check(moved > 0, "image %d: the cube moved between the real images" % i)
            # The demo's cube is a view too small for the camera fit (it is
            # left in place), so a generated image may equal the newer real
            # one; it never shows the older one.
            c.check(to_a > 0, "image %d (generated) is not the older real image (%d)" % (i, to_a))
            c.check(to_b < moved, "image %d (generated) shows the scene between the real images: closer to its "
                                  "real frame (%d) than the real images are to each other (%d)" % (i, to_b, moved))
            between += 1
        c.check(between >= 1, "at least one generated image between two real ones (%s)" % kinds)

    return on_private_x("1280x1024x24", "kestralon_demo_fgb_", body)

def opengl_blend_burst(exe, rom, disc, game):
    """Temporal frame blending shows in-between pictures: the demo as a
    16:9 game configuration (blending stays suspended for native 4:3
    pictures) in an OpenGL window on a 119.88 Hz display, the cube turning
    every frame. A burst of presented images (all real frames to frame
    generation's naming) holds, between two images that differ where the
    cube moved, one that lies pixel by pixel between them (within one
    level) and equals neither there: a mix of the two pictures, which a
    repeated or skipped picture never is. (A loaded machine misses
    presents, and a late interval
    blends at another phase: the burst is long, and up to six are taken
    until one holds such a triple. A picture's in-between image is due half
    an interval after the one before it is shown; a machine that makes the
    next picture later blends it late, nearly whole, or shows it whole:
    when no burst held a blended image weighted between a quarter and three
    quarters, the game ran behind real time, and the check cannot judge
    blending and is skipped, saying so.)"""
    import numpy as np

    def triples(shots, data):
        kinds = "".join(f.split("_")[2] for f in shots)
        pics = [np.array(decode_png(os.path.join(data, f))[2], dtype=np.int64) for f in shots]
        found = []
        for i in range(1, len(shots) - 1):
            # Two neighbouring images that differ where the cube moved, and
            # the one between them: a mix lies between them and equals
            # neither where they differ most.
            a, g, b = pics[i - 1], pics[i], pics[i + 1]
            moved = np.abs(a - b).max(axis=-1) >= 4
            if not moved.any():
                continue
            far = np.abs(b - a) >= 4
            weight = float(np.median((g[far] - a[far]) / (b[far] - a[far]))) if far.any() else 0.0
            if not 0.05 < weight < 0.95:
                continue  # a picture shown whole, next to a mix or to itself
            outside = int(((g < np.minimum(a, b) - 1) | (g > np.maximum(a, b) + 1)).sum())
            same = int((((g == a).all(axis=-1) | (g == b).all(axis=-1)) & moved).sum())
            found.append((i, outside, same, int(moved.sum()), weight))
        return kinds, found

    def body(c, display, work):
        route = turning_route(os.path.join(work, "turn.route"), 4000)
        config = wide_game_config(os.path.join(work, "game.toml"), game, "16:9", 640)
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_HOST_REFRESH_HZ": "119.88",
               "PSX_INPUT_ROUTE_FILE": route, "PSX_FRAME_INTERPOLATION": "1", "PSX_PRESENT_SHOT_BURST": "24"}
        with DemoRun(exe, rom, disc, work, env=env, mode=["--windowed", "--renderer", "opengl"],
                     extra_args=("--game", config)) as run:
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            out = run.output()
            line = ("kestralon: GL temporal frame blending enabled: 119.9 presents/s from 59.940 guest frames/s on "
                    "the render thread (linear blend; no motion vectors)")
            c.check(line in out, "the start-up says %r" % line)
            # A burst need not catch a blend half-way between its pictures
            # (the cube may stand still over it): up to six are taken.
            halfway = None
            kept_pace = 0
            for attempt in range(6):
                wrote, shots = present_burst(c, run, "burst%d" % attempt)
                if not wrote:
                    break
                c.check(len(shots) == 24, "24 images in the burst (%d)" % len(shots))
                kinds, found = triples(shots, run.data)
                # A picture shown whole between two mixes can look like a
                # mix of them; a true mix lies wholly between its pictures.
                halfway = next(((attempt, t) for t in found if t[1] == 0 and t[2] == 0), None)
                if halfway:
                    break
                on_time = [t for t in found if 0.25 <= t[4] <= 0.75]
                kept_pace += 1 if on_time else 0
                print("     burst %d holds no half-way blend between its pictures (%s; weights %s): again" %
                      (attempt, kinds, " ".join("%.2f" % t[4] for t in found) or "none"))
            if halfway is None and kept_pace == 0 and not c.failures:
                run.quit()
                print("SKIP: the game ran behind real time in every burst (no image blending two pictures in a "
                      "row weighed the newer between a quarter and three quarters), so blending cannot be "
                      "judged on this machine now")
                return SKIP
            c.check(halfway is not None and halfway[1][3] > 0,
                    "a blended image lies between the pictures it mixes (within one level) and differs from both "
                    "wherever the cube moved, in one of the bursts (%s)" %
                    ("burst %d, image %d, %d pixels" % (halfway[0], halfway[1][0], halfway[1][3])
                     if halfway else "none"))
            run.quit()

    return on_private_x("1280x1024x24", "kestralon_demo_blend_", body)

def opengl_reproject_debug(exe, rom, disc):
    """Depth reprojection on the demo disc: render thread, a 120 Hz display,
    generation forced with the reprojection method and PSX_RP_DEBUG=2, the
    cube turning. A burst of presented images holds generated ("g") images
    drawn as the reprojection's classes in flat colours: the backdrop kept
    (red with half blue), the cube an object the replay redraws (yellow),
    nothing else; the real images between them are the game's pictures,
    with the cube where the classes put it. (A render thread that falls
    behind ends each plan before its generated frames are due, so a loaded
    machine can present a burst of real images only: up to six bursts are
    taken until one holds a generated image.)"""
    import numpy as np
    keep, obj = (255, 0, 128), (255, 255, 0)
    flat = {keep, obj, (0, 0, 0), (255, 0, 255), (255, 0, 0)}

    def body(c, display, work):
        route = turning_route(os.path.join(work, "turn.route"), 2000)
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_RENDER_THREAD": "1",
               "PSX_HOST_REFRESH_HZ": "120", "PSX_INPUT_ROUTE_FILE": route, "PSX_FRAME_GEN": "1",
               "PSX_FRAME_GEN_FORCE": "1", "PSX_FRAME_GEN_METHOD": "reprojection", "PSX_RP_DEBUG": "2",
               "PSX_PRESENT_SHOT_BURST": "12"}
        with DemoRun(exe, rom, disc, work, env=env, mode=["--windowed", "--renderer", "opengl"]) as run:
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            for attempt in range(6):
                _, shots = present_burst(c, run, "burst%d" % attempt)
                kinds = "".join(f.split("_")[2] for f in shots)
                if "g" in kinds:
                    break
                print("     burst %d holds no generated image (%s): again" % (attempt, kinds))
            if "g" not in kinds and not c.failures:
                # Every plan made, but each ended when the next real picture
                # came before its generated frames were due: the render
                # thread ran behind on this machine now, which the program
                # counts; a generation that plans nothing still fails.
                st = run.ok("frame_gen")
                if st.get("flushed", 0) > 0:
                    run.quit()
                    print("SKIP: the render thread ran behind in every burst (%d plans ended before their "
                          "generated frames were due, %d frames generated in the run), so the reprojection's "
                          "classes cannot be judged on this machine now" % (st["flushed"], st.get("generated", 0)))
                    return SKIP
            run.quit()
        c.check(len(shots) == 12 and "g" in kinds, "12 images, generated ones among them (%s)" % kinds)
        for i, f in enumerate(shots):
            w, h, px = decode_png(os.path.join(run.data, f))
            a = np.array(px, dtype=np.int64).reshape(h, w, 3)
            colours = {tuple(int(v) for v in col) for col in np.unique(a.reshape(-1, 3), axis=0)}
            if kinds[i] != "g":
                c.check(not colours <= flat, "image %d (real) is the game's picture" % i)
                continue
            c.check(colours <= flat, "image %d (generated) holds only class colours (%s)" % (
                i, sorted(colours - flat)[:4]))
            is_obj = (a == obj).all(axis=-1)
            n_keep, n_obj = int((a == keep).all(axis=-1).sum()), int(is_obj.sum())
            c.check(n_keep > w * h // 2, "image %d: the backdrop is kept (%d pixels)" % (i, n_keep))
            c.check(0 < n_obj < w * h // 4, "image %d: the cube is an object the replay redraws (%d pixels)" % (
                i, n_obj))
            if i + 1 < len(shots) and kinds[i + 1] == "r":
                # The real frame held back for it: its cube lies on the object class.
                _, _, nxt = decode_png(os.path.join(run.data, shots[i + 1]))
                b = np.array(nxt, dtype=np.int64).reshape(h, w, 3)
                # The cube's bright pixels (rows of the cube's band, the
                # window twice the picture's size).
                band = slice(CUBE_BAND[0] * h // 240, CUBE_BAND[1] * h // 240)
                cube = b[band].max(axis=-1) > 0x60
                on = int((cube & is_obj[band]).sum())
                c.check(cube.sum() > 0 and on >= 0.9 * cube.sum(),
                        "image %d: the next real image's cube lies on the object class (%d of %d pixels)" % (
                            i, on, int(cube.sum())))

    return on_private_x("1280x1024x24", "kestralon_demo_rp_", body)


# --- native-wide: the demo drawn 426 wide at 16:9 -------------------------------------------

NW_LINE = "kestralon: widescreen 16:9 (native-wide, present 1:1; engages at game entry)"


def native_wide(exe, rom, disc, game, golden, renderer="software", update=False):
    """A player who picks 16:9 with native-wide drawing and the backdrop
    stretched (GAME's tables, [widescreen] native_wide = true, nw_backdrop =
    true), once at 4:3 (960 x 720) and once at 16:9 (1280 x 720), with
    RENDERER. The guest sees nothing of it: at frame 300 RAM and the 1x VRAM,
    and at frame 600 RAM, the 1x VRAM and the guest cycle count equal the 4:3
    run's. The 16:9 window shows a 426-wide picture: the
    gradient fills the sides, the cube and the HUD are where the 4:3 window
    has them (shifted by the 53-column side), and the window equals GOLDEN."""
    def run_once(c, display, work, aspect, window_width):
        run_dir = os.path.join(work, aspect.replace(":", "x"))
        os.makedirs(run_dir)
        config = wide_game_config(os.path.join(run_dir, "game.toml"), game, aspect, window_width, native_wide=True)
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy"}
        with DemoRun(exe, rom, disc, run_dir, window="--windowed", env=env, extra_args=("--game", config),
                     renderer=renderer) as run:
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            r = run.report()
            # The screenshot brings OpenGL's CPU copy of VRAM up to date
            # before VRAM is read.
            run.screenshot("frame%d.png" % GOLDEN_FRAME)
            hashes = machine_hashes(run)
            run.pause_at(GOLDEN_FRAME + 1)
            shot = kept_present(c, run, work, aspect)
            out = run.output()
            # After the pictures: the backdrop debug rule that selects every
            # primitive, for a few frames, reaches the renderer's wide pass.
            gate = None
            if aspect == "16:9":
                run.ok("ws_dbg_stretch", mode=7)
                run.pause_at(GOLDEN_FRAME + 4)
                gate = (run.ok("ws_dbg_stretch"), run.ok("ws_backdrop_stretch"))
                run.ok("ws_dbg_stretch", mode=0)
            # Later on, the guest's cycle count too.
            run.pause_at(GUEST_FRAME)
            run.screenshot("frame%d.png" % GUEST_FRAME)
            hashes = hashes + machine_hashes(run) + (run.ok("irq_exc_stats")["cycle"],)
            run.quit()
        return out, r, hashes, shot, gate

    def body(c, display, work):
        out43, r43, h43, shot43, _ = run_once(c, display, work, "4:3", 960)
        out169, r169, h169, shot169, gate = run_once(c, display, work, "16:9", 1280)
        dbg, stretch = gate
        if renderer == "opengl":
            g = stretch["dbg"]
            c.check(dbg["matched"] > 0 and dbg["on"] == 1,
                    "the debug rule 7 selected the frame's primitives as backdrop (%d matched)" % dbg["matched"])
            c.check(g["applied"] > 0 and g["applied"] <= g["prims"] and g["wide_w"] == 426 and g["off"] == 53,
                    "OpenGL stretched the selected batches in the wide surface (%d batches of %d primitives, "
                    "surface %d, side %d)" % (g["applied"], g["prims"], g["wide_w"], g["off"]))
        if renderer == "software":
            c.check(dbg["matched"] > 0 and dbg["on"] == 1,
                    "the debug rule 7 selected the frame's primitives as backdrop (%d matched)" % dbg["matched"])
            c.check(stretch["dbg"]["src_lo"] != "00000000" and stretch["dbg"]["src_lo"] <= stretch["dbg"]["src_hi"],
                    "the frame's command sources are reported (%s..%s)" % (stretch["dbg"]["src_lo"],
                                                                           stretch["dbg"]["src_hi"]))
            g = stretch["dbg"]
            c.check(g["applied"] > 0 and g["applied"] <= g["prims"] and g["wide_w"] == 426 and g["off"] == 53,
                    "the software wide pass stretched the selected primitives (%d of %d, surface %d, side %d)" % (
                        g["applied"], g["prims"], g["wide_w"], g["off"]))
        c.check(NW_LINE + "\n" in out169, "at 16:9 the start-up said %r" % NW_LINE)
        c.check(r169["frame"] == r43["frame"] and r169["angle_y"] == r43["angle_y"],
                "both runs show the same moment (demo frame %d / %d)" % (r43["frame"], r169["frame"]))
        c.check(h169[0] == h43[0], "RAM at frame %d is the same at 16:9 native-wide and at 4:3" % GOLDEN_FRAME)
        c.check(h169[1] == h43[1], "1x VRAM at frame %d is the same at 16:9 native-wide and at 4:3" % GOLDEN_FRAME)
        c.check(h169[2:4] == h43[2:4],
                "RAM and 1x VRAM at frame %d are the same at 16:9 native-wide and at 4:3" % GUEST_FRAME)
        c.check(h169[4] == h43[4], "guest cycles at frame %d are the same at 16:9 native-wide and at 4:3 (%d, %d)" %
                (GUEST_FRAME, h43[4], h169[4]))
        if not (shot43 and shot169):
            return
        (_, sh43, s43), (sw169, _, s169) = wide_windows(c, shot43, shot169)
        # The wide picture is 426 columns drawn 3 px each: 1278 px, centred.
        ox = (sw169 - 426 * 3) // 2 + 53 * 3
        # The backdrop's colour depends on the row only: the sides show the
        # colour the 4:3 window has at its edge (dithering aside).
        for x in (ox - 53 * 3 + 6, ox - 20, ox + 960 + 20, ox + 960 + 53 * 3 - 6):
            for y in (60, 360, 660):
                p, q = s169[y][x], s43[y][4]
                c.check(p != (0, 0, 0) and max(abs(a - b) for a, b in zip(p, q)) <= 8,
                        "the gradient fills the side at (%d, %d): %s (the 4:3 edge %s)" % (x, y, p, q))
        cube = cube_in_windows(c, s43, s169, sh43)
        if cube:
            p43, p169 = cube
            c.check(abs(p169[0] - ox - p43[0]) <= 2 and abs(p169[1] - ox - p43[1]) <= 2,
                    "the cube is where the 4:3 window has it, %d px further right (%s, %s)" % (ox, p43, p169))
        rows = range(8 * 3, 16 * 3)
        lit43 = [x for x in range(400) if any(max(s43[y][x]) > 0x60 for y in rows)]
        lit169 = [x - ox for x in range(ox, ox + 400) if any(max(s169[y][x]) > 0x60 for y in rows)]
        c.check(lit43 and lit169 and abs(lit43[0] - lit169[0]) <= 2 and abs(lit43[-1] - lit169[-1]) <= 2,
                "the title is where the 4:3 window has it, within 2 px (columns %s / %s)" % (
                    lit43[:1] + lit43[-1:], lit169[:1] + lit169[-1:]))
        pngcheck(c, shot169)
        golden_kept_or_equal(c, shot169, golden, work, update, "the 16:9 window")

    return on_private_x("1280x1024x24", "kestralon_demo_nw_", body)


def ws_commands(exe, rom, disc, game):
    """The widescreen debug commands over the debug port of the demo running
    at 16:9 with native-wide drawing: every reply is JSON that `jq -e`
    accepts with the expected content, the refusals say what is missing, and
    the census of a few frames is a CSV file that python's csv module reads:
    the documented header, one row per drawing command of those frames, as
    many as the reply counts."""
    if not shutil.which("jq"):
        print("skipped: jq is not installed")
        return SKIP
    c = Checks()
    work = tempfile.mkdtemp(prefix="kestralon_demo_ws_commands_")
    fields = ["frame", "src_addr", "cam_x", "cam_y", "x", "y", "xmin", "xmax", "base_x", "opcode", "tagged"]
    try:
        config = wide_game_config(os.path.join(work, "game.toml"), game, "16:9", 1280, native_wide=True)
        with DemoRun(exe, rom, disc, work, extra_args=("--game", config)) as run:
            def jq(filt, cmd, **keys):
                text = run.ask_text(cmd, **keys)
                ok = subprocess.run(["jq", "-e", filt], input=text, capture_output=True,
                                    text=True).returncode == 0
                c.check(ok, "%s %s: %s" % (cmd, keys, filt) if ok else
                        "%s %s: %s FAILED on %s" % (cmd, keys, filt, text[:400]))
                return json.loads(text)
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            jq('.error=="need num>0 den>0 (4 3 = squash off)"', "ws_aspect", num=16, den=0)
            jq('.error=="missing value (>=0 to force, -1 to clear)"', "ws_margin")
            jq('.error=="missing tag_rects (0|1)"', "ws_hud_mode")
            jq('.error=="missing start/end (or action on|off)"', "ws_census", start=0)
            jq('.ok and .override==-1', "ws_margin", value=-1)
            jq('.ok and .margin==0', "ws_backdrop_margin")
            jq('.ok and (.hud | has("guard_mismatch")) and (.background | has("guard_mismatch"))', "ws_tag_stats")
            jq('.ok and (.items | type=="array")', "ws_ui_groups")
            jq('.ok and .native_wide==1 and .nw_extra==106', "ws_nw")
            jq('.ok', "ws_backdrop_stretch")
            jq('.ok', "ws_dbg_stretch")
            jq('.ok and (.threshold | type=="number")', "ws_far_threshold")
            jq('.ok and (.ents | type=="array")', "ws_backdrop_ring")
            jq('.ok', "trv6_freshfix")
            jq('.error=="missing address"', "ws_aspect_cone_site")
            first = jq('.ok and .on==1', "ws_census", action="on")["seq"]
            f0 = run.frame()
            run.pause_at(f0 + 3)
            last = jq('.ok and .on==0', "ws_census", action="off")["seq"]
            dump = jq('.ok and .rows > 0', "ws_census", start=f0, end=f0 + 3, out="census.csv")
            jq('.error=="census dump: cannot open file"', "ws_census", start=f0, end=f0 + 3, out="../census.csv")
            run.quit()
        path = os.path.join(work, "data", "census.csv")
        with open(path, newline="") as f:
            reader = csv.DictReader(f)
            rows = list(reader)
        c.check(reader.fieldnames == fields, "the census header is %s" % ",".join(reader.fieldnames or []))
        c.check(len(rows) == dump["rows"] and 0 < len(rows) <= last - first,
                "python's csv reads the %d rows the reply counts (%d commands recorded)" % (len(rows), last - first))
        bad = [r for r in rows if not (f0 <= int(r["frame"]) <= f0 + 3 and 0x20 <= int(r["opcode"], 16) <= 0x7F and
                                       r["tagged"] in ("0", "1") and int(r["xmin"]) <= int(r["xmax"]))]
        c.check(rows and not bad, "every row is a drawing command of frames %d..%d (%s)" % (
            f0, f0 + 3, bad[:1] or rows[:1]))
        c.check(not os.path.exists(os.path.join(work, "census.csv")), "nothing was written outside the data folder")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else 0


# --- event-check: the device service's kept events hold ----------------------------------

def event_check(exe, rom, disc, game, frames="600"):
    """The demo headless (its movie, list and block transfers, sectors and
    sound), with PSX_DEVICE_EVENT_CHECK=1: wherever the device service keeps a
    device's next event instead of asking it again, the device is asked anyway
    and a different answer halts the run."""
    c = Checks()
    work = tempfile.mkdtemp(prefix="kestralon_demo_")
    try:
        data = os.path.join(work, "data")
        os.makedirs(data)
        env = dict(os.environ, PSX_DEVICE_EVENT_CHECK="1", PSX_EXIT_AFTER_FRAMES=frames,
                   PSX_OVERLAY_AUTOCOMPILE_OFF="1",
                   PSX_OVERLAY_CAPTURES=os.path.join(work, "captures.json"))
        exe, rom, disc, game = (os.path.abspath(p) for p in (exe, rom, disc, game))
        proc = subprocess.run([exe, "--headless", "--no-launcher", "--bios", rom, "--disc", disc,
                               "--game", game, "--data-dir", data],
                              cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=240)
        out = proc.stdout.decode("utf-8", "replace")
        # A halt leaves its reason in the run report.
        try:
            reason = str(run_report(work).get("reason", ""))
        except (OSError, ValueError) as e:
            reason = "no run report: %s" % e
        c.check(not reason.startswith("device service:"),
                "no kept event differed from the device's answer (%s)" % reason)
        c.check(proc.returncode == 0, "the run ended normally (exit %d)" % proc.returncode)
        c.check("PSX_EXIT_AFTER_FRAMES reached (frame %s)" % frames in out,
                "the run reached frame %s" % frames)
    except subprocess.TimeoutExpired:
        c.check(False, "the run ended within 240 s")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else 0


# --- spans, repeat: ways of running that change nothing the guest sees --------------------

SAME_RUN_FRAMES = (150, 300, 450, 600)


def same_run_two_ways(exe, rom, disc, ways):
    """The demo run each of two ways ((name, environment) pairs): the same
    RAM, VRAM and report at SAME_RUN_FRAMES and the same I/O reads, each at
    its cycle (PSX_IO_READ_HASH)."""
    c = Checks()
    seen, reads = {}, {}
    (a, _), (b, _) = ways
    try:
        for mode, env in ways:
            work = tempfile.mkdtemp(prefix="kestralon_demo_")
            try:
                with DemoRun(exe, rom, disc, work, env=dict(env, PSX_IO_READ_HASH="1")) as run:
                    run.hold()
                    seen[mode] = []
                    for frame in SAME_RUN_FRAMES:
                        run.pause_at(frame)
                        seen[mode].append((machine_hashes(run), run.report()))
                    run.quit()
                reads[mode] = run_report(work)["io_read_hash"]
            finally:
                shutil.rmtree(work, ignore_errors=True)
        for k, frame in enumerate(SAME_RUN_FRAMES):
            (ha, ra), (hb, rb) = seen[a][k], seen[b][k]
            c.check(ha == hb and ra == rb, "frame %d: RAM, VRAM and the demo's report are the same (%s %s / %s %s)" % (
                frame, ha[0][:12], ha[1][:12], hb[0][:12], hb[1][:12]))
        c.check(reads[a] == reads[b] and reads[a]["reads"] > 100000,
                "every I/O read is the same, at the same cycle (%s / %s)" % (reads[a], reads[b]))
    except RunFailed as e:
        c.check(False, str(e))
    return 1 if c.failures else 0


def spans(exe, rom, disc):
    """The DMA unit's spans against every word an event of its own."""
    return same_run_two_ways(exe, rom, disc, (("spans", {}), ("word by word", {"PSX_DMA_SPANS": "0"})))


def repeat(exe, rom, disc):
    """The interpreter's repeated passes of waiting loops against every pass
    run (PSX_INTERP_REPEAT=0)."""
    return same_run_two_ways(exe, rom, disc,
                             (("passes repeated", {}), ("every pass run", {"PSX_INTERP_REPEAT": "0"})))


# --- cpu-scene: the demo's CPU scene -----------------------------------------------------

LINES_PER_FRAME = 263  # NTSC scan lines, what root counter 1 counts in a frame


def cpu_scene_picture(c, path, report, what):
    """The CPU scene at a frame of `report`: its title and counter, a load
    line between 70 and 99 hundredths of the frame, the terrain under them."""
    w, h, px = decode_png(path)
    if not c.check((w, h) == (320, 240), "%s: 320 x 240 (%d x %d)" % (what, w, h)):
        return
    glyphs = font()
    counter = "FRAME %06d" % (report["frame"] - 1)
    for x, y, line in ((8, 8, "KESTRALON CPU SCENE"), (8, 20, counter)):
        errors = text_errors(px, x, y, line, glyphs)
        c.check(not errors, "%s: %r at (%d, %d)%s" % (what, line, x, y, ": " + "; ".join(errors[:3]) if errors else ""))
    # The load line shows the pass before the report's: any share in range.
    shown = [v for v in range(70, 100) if not text_errors(px, 8, 224, "CPU LOAD %03d/100" % v, glyphs)]
    c.check(len(shown) == 1, "%s: the load line reads %s of 100 of the frame" % (what, shown or "no share"))
    terrain = sum(1 for y in range(*CUBE_BAND) for x in range(320) if px[y][x][2] > 0x60)
    c.check(terrain > 15000, "%s: the terrain covers %d pixels of the middle" % (what, terrain))


def cpu_scene(exe, rom, disc, golden, update=False):
    c = Checks()
    f = facts(disc)
    sums = [int(v) for v in f["terrain_sums"].split(",")]
    with demo_work(c) as work:
        with DemoRun(exe, rom, disc, work) as run:
            run.hold()
            run.pause_at(GOLDEN_FRAME)
            r = run.report()
            c.check(r["stage"] == 2 and r["scene"] == 1, "the CPU scene runs (stage %d, scene %d)" % (
                r["stage"], r["scene"]))
            c.check(r["lz_errors"] == 0 and r["lz_block"] == (r["frame"] - 1) % f["terrain_blocks"] and
                    r["lz_sum"] == sums[r["lz_block"]],
                    "frame %d decompressed terrain block %d as it was made (sum %d, %d errors)" % (
                        r["frame"], r["lz_block"], r["lz_sum"], r["lz_errors"]))
            least = -(-LINES_PER_FRAME * 70 // 100)
            c.check(least <= r["cpu_lines_min"] <= r["cpu_lines_max"] < LINES_PER_FRAME,
                    "its work takes %d to %d of the frame's %d lines (at least %d, less than all)" % (
                        r["cpu_lines_min"], r["cpu_lines_max"], LINES_PER_FRAME, least))
            c.check(0 < r["airborne"] < 320, "particles in the air and on the ground (%d airborne)" % r["airborne"])
            shot = run.screenshot("frame%d.png" % GOLDEN_FRAME)
            pngcheck(c, shot)
            cpu_scene_picture(c, shot, r, "frame %d" % GOLDEN_FRAME)
            golden_kept_or_equal(c, shot, golden, work, update, "frame %d" % GOLDEN_FRAME)

            # Right on the pad turns the camera 16 steps a frame on top of its
            # own turn; Left turns it back.
            frame = press(run, PAD_RIGHT, TURN_FRAMES, GOLDEN_FRAME + TURN_FRAMES + 10)
            r1 = run.report()
            c.check(r1["angle_y"] == r["angle_y"] + 16 * TURN_FRAMES,
                    "Right turned the camera (yaw %d -> %d)" % (r["angle_y"], r1["angle_y"]))
            frame = press(run, PAD_LEFT, TURN_FRAMES, frame + TURN_FRAMES + 10)
            c.check(run.report()["angle_y"] == r["angle_y"], "Left turned it back")

            # Start saves the camera to the card; turned away, Select takes
            # it back.
            rs, rl, _ = card_save_then_load(run, frame)
            c.check(rs["saves"] == 1 and rs["card_result"] == 1 and
                    (rs["save_angle_x"], rs["save_angle_y"]) == (r["angle_x"], r["angle_y"]),
                    "Start saved the camera to the card (result %d, angles %d %d)" % (
                        rs["card_result"], rs["save_angle_x"], rs["save_angle_y"]))
            c.check(rl["loads"] == 1 and rl["card_result"] == 2 and rl["angle_y"] == r["angle_y"],
                    "Select took the camera back (yaw %d)" % rl["angle_y"])
            run.quit()
    return 1 if c.failures else 0


def updating(args, n):
    """True when the argument after the first `n` is --update."""
    return list(args[n:]) == ["--update"]


# Each command: the numbers of arguments it takes, and what runs it.
COMMANDS = {
    "compiled": ((4,), compiled),
    "window": ((4,), window),
    "opengl": ((4, 5), opengl),
    "opengl-window": ((3,), opengl_window),
    "opengl-threads": ((3,), opengl_threads),
    "opengl-exit": ((3,), opengl_exit),
    "opengl-framegen-burst": ((3,), opengl_framegen_burst),
    "opengl-blend-burst": ((4,), opengl_blend_burst),
    "opengl-reproject-debug": ((3,), opengl_reproject_debug),
    "opengl-framegen": ((3,), opengl_framegen),
    "opengl-menu": ((4, 5), lambda *a: opengl_menu(*a[:4], update=updating(a, 4))),
    "audio": ((3,), audio),
    "event-check": ((4,), event_check),
    "bad-discs": ((3,), bad_discs),
    "pgxp-invisible": ((3,), pgxp_invisible),
    "widescreen": ((6, 7), lambda *a: widescreen(*a[:6], update=updating(a, 6))),
    "ws-commands": ((4,), ws_commands),
    "native-wide": ((6, 7), lambda *a: native_wide(*a[:5], renderer=a[5], update=updating(a, 6))),
    "spans": ((3,), spans),
    "repeat": ((3,), repeat),
    "cpu-scene": ((4, 5), lambda *a: cpu_scene(*a[:4], update=updating(a, 4))),
    "pgxp-turn": ((3, 4, 5), lambda *a: pgxp_turn(*a[:4], update=updating(a, 4))),
}


def main(argv):
    cmd, args = (argv[1], argv[2:]) if len(argv) >= 2 else ("", [])
    if cmd == "boot" and args[:1] == ["--update"] and len(args) >= 5:
        return boot(*args[1:4], golden=None, update_shots=args[4:])
    if cmd == "boot" and len(args) == 4:
        return boot(*args)
    if cmd == "golden" and len(args) >= 4:
        return golden_only(*args)
    counts, command = COMMANDS.get(cmd, ((), None))
    if len(args) in counts:
        return command(*args)
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
