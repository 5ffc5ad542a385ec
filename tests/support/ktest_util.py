"""Helpers shared by the Python checks under tests/: named checks, a private
X server and a PNG reader (only the standard library)."""
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib


class Checks:
    """Named checks: each prints "ok: what" or "FAIL: what" (and the detail);
    finish() ends the script with 1 when any failed."""

    def __init__(self):
        self.failures = []

    def __call__(self, ok, what, detail=""):
        print(("ok: " if ok else "FAIL: ") + what, flush=True)
        if not ok:
            if detail:
                print(detail, flush=True)
            self.failures.append(what)

    def finish(self):
        if self.failures:
            print("%d check(s) failed" % len(self.failures))
            sys.exit(1)


def poll(pred, seconds, step=0.1):
    """pred()'s first true value within `seconds`, else its last value."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return pred()


def stop(*procs):
    """Ends each started process that still runs (None is skipped)."""
    for proc in procs:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()


def same_picture(shot, golden, crop=None):
    """(equal, ImageMagick's count of differing pixels) of a shot, or its crop
    "WxH+X+Y", and a golden picture of that alone; 2% fuzz for llvmpipe's
    rounding. KESTRALON_UPDATE_GOLDEN=1 writes the golden picture from the
    shot first (look at it before committing)."""
    if crop:
        shot = shot + "[" + crop + "]"
    if os.environ.get("KESTRALON_UPDATE_GOLDEN") == "1":
        subprocess.run(["convert", shot, "+repage", "-define", "png:compression-level=9", golden], check=True)
    p = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", shot, golden, "null:"], capture_output=True,
                       text=True)
    return p.stderr.strip() == "0", p.stderr.strip()


class _BorrowedX:
    """The X server a check started before it entered a private network
    namespace; the check that started it stops it."""

    def terminate(self):
        pass

    def kill(self):
        pass

    def wait(self, timeout=None):
        return 0


def start_x(screen="1280x1024x24"):
    """(process, display) of a private Xvfb with one screen of `screen`, or
    (None, None) when there is none.

    Inside a private network namespace the abstract socket of every display
    looks free, so a server started there takes display :0's socket file from
    whichever server holds it outside and the other tests' clients reach the
    wrong screen. A check that enters such a namespace starts its server
    before (`outer_x`) and hands its display in as KESTRALON_OUTER_DISPLAY;
    start_x inside gives that display back."""
    outer = os.environ.get("KESTRALON_OUTER_DISPLAY")
    if outer:
        return _BorrowedX(), outer
    if not shutil.which("Xvfb"):
        return None, None
    r, w = os.pipe()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    deadline = time.time() + 20
    while time.time() < deadline:
        ch = os.read(r, 1)
        if not ch or ch == b"\n":
            break
        number += ch
    os.close(r)
    if not number:
        x.kill()
        return None, None
    return x, ":" + number.decode()


def decode_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG;
    ValueError for anything else."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG" % path)
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, ctype = struct.unpack(">IIBB", body[:10])
            if depth != 8 or ctype not in (2, 6):
                raise ValueError("%s: 8-bit RGB or RGBA only" % path)
            channels = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else (b if pb <= pc else c))) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        prev = line
    return width, height, rows
