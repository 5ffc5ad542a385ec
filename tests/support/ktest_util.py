"""Helpers shared by the Python checks under tests/: named checks, a check's
work folder and private network namespace, a private X server, a process's
windows on it and a PNG reader (only the standard library)."""
import ctypes
import ctypes.util
import os
import random
import shutil
import struct
import socket
import subprocess
import sys
import tempfile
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
        return ok

    check = __call__

    def finish(self):
        if self.failures:
            print("%d check(s) failed" % len(self.failures))
            sys.exit(1)


# The status of a check that cannot run here (ctest's SKIP_RETURN_CODE).
SKIP = 77


def run_check(prefix, body, errors=(), keep_failed=True, root=None):
    """The status of body(checks, work) run in a new work folder named from
    `prefix` (under `root`, else the temporary folder): SKIP when body answers SKIP, else 1 after a failed check, else
    0. A run that fails (a subprocess, OS or one of `errors`) is a failed
    check. The folder goes afterwards, except a failed check's with
    keep_failed (its place is printed); KESTRALON_KEEP_WORK=DIR copies it
    under DIR first (=fail:DIR only a failed check's), for a look at the
    players' logs afterwards."""
    c = Checks()
    if root:
        os.makedirs(root, exist_ok=True)
    work = tempfile.mkdtemp(prefix=prefix, dir=root)
    status = None
    try:
        status = body(c, work)
    except (subprocess.SubprocessError, OSError) + tuple(errors) as e:
        c(False, str(e))
    finally:
        keep = os.environ.get("KESTRALON_KEEP_WORK", "")
        if keep.startswith("fail:"):
            keep = keep[5:] if c.failures else ""
        if keep:
            shutil.copytree(work, os.path.join(keep, os.path.basename(work)), dirs_exist_ok=True)
        if c.failures and keep_failed:
            print("work kept in", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    if status == SKIP:
        return SKIP
    if c.failures:
        print("%d check(s) failed" % len(c.failures))
        return 1
    return 0


def with_x(prefix, body, screen="1280x1024x24", errors=(), root=None):
    """run_check's status for body(checks, work, display) with a private X
    server of that screen; SKIP without Xvfb."""
    x, display = start_x(screen)
    if not x:
        print("SKIP: no private X server (Xvfb)")
        return SKIP
    try:
        return run_check(prefix, lambda c, work: body(c, work, display), errors=errors, root=root)
    finally:
        x.terminate()
        x.wait()


def in_private_net(argv, screen=None, net="ip link set lo up"):
    """None inside a private network namespace of a check's own (the check
    goes on there); outside, the status of this script run again with
    `argv` in a new private user and network namespace whose network the
    shell command `net` sets up, or SKIP when there is none.

    With a `screen` (WxHxD) the private X server is started out here, where
    its display number is chosen among every other server's, and handed in
    as DISPLAY and KESTRALON_OUTER_DISPLAY (see start_x); SKIP without one."""
    if os.environ.get("KESTRALON_PRIVATE_NET") == "1":
        return None
    if not shutil.which("unshare") or subprocess.run(["unshare", "-rn", "true"], stdout=subprocess.DEVNULL,
                                                     stderr=subprocess.DEVNULL).returncode != 0:
        print("SKIP: no private network namespace (unshare -rn)")
        return SKIP
    env = dict(os.environ, KESTRALON_PRIVATE_NET="1")
    x = None
    if screen:
        x, display = start_x(screen)
        if not x:
            print("SKIP: no private X server (Xvfb)")
            return SKIP
        env.update(DISPLAY=display, KESTRALON_OUTER_DISPLAY=display)
    try:
        return subprocess.run(["unshare", "-rn", "sh", "-c", net + ' && exec "$@"', "sh", sys.executable,
                               os.path.abspath(argv[0]), *argv[1:]], env=env).returncode
    finally:
        if x:
            x.terminate()
            x.wait()


def shots_option(args):
    """Takes "--shots DIR" out of a command line's arguments (the list is
    changed): the folder, made absolute and created, where a check keeps its
    pictures, or None."""
    if "--shots" not in args:
        return None
    i = args.index("--shots")
    shots = os.path.abspath(args[i + 1])
    del args[i:i + 2]
    os.makedirs(shots, exist_ok=True)
    return shots


_GIVEN_PORTS = set()


def _system_port_range_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A TCP port of 127.0.0.1 that nothing listens on at the moment. The
    system hands a port just closed out again at once now and then (to this
    check, or to a check running beside it before this one's program has
    bound it), so the port is drawn at random from below the system's own
    range, where it hands out nothing, and tried; and no port is given twice
    in one process."""
    high = _system_port_range_low() - 1
    for attempt in range(256):
        drawn = high > 20000 and attempt < 128
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", random.randint(20000, high) if drawn else 0))
            except OSError:
                if drawn:
                    continue
                raise
            port = s.getsockname()[1]
        if port not in _GIVEN_PORTS:
            _GIVEN_PORTS.add(port)
            return port
    raise RuntimeError("no free TCP port on 127.0.0.1 that was not given before")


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


def click_at(display, wid, at):
    """A left click at `at` (x, y) in window `wid` on `display` (xdotool)."""
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "mousemove", "--window", wid, str(at[0]), str(at[1])], env=env, check=True,
                   timeout=20)
    time.sleep(0.3)
    subprocess.run(["xdotool", "click", "1"], env=env, check=True, timeout=20)
    time.sleep(0.5)


def _placed_texts(places, surface):
    """(box, text) of every text the last frame of `surface` drew (the
    program writes the file named by KESTRALON_TEXT_PLACES); none before its
    first frame."""
    try:
        lines = open(places, encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        return []
    return [(parts[1], parts[2]) for parts in (line.split("\t", 2) for line in lines)
            if len(parts) == 3 and parts[0] == surface]


def texts_shown(places, surface="launcher"):
    """The texts the last frame of `surface` drew, in the file's order."""
    return [text for _, text in _placed_texts(places, surface)]


def text_place(places, text, surface="launcher", prefix=False):
    """Where the last frame of `surface` showed `text`: the centre (x, y) of
    the first text equal to it (or beginning with it), or None."""
    for box, shown in _placed_texts(places, surface):
        if shown == text or (prefix and shown.startswith(text)):
            x0, y0, x1, y1 = (float(v) for v in box.split(","))
            return (int((x0 + x1) / 2), int((y0 + y1) / 2))
    return None


def click_text(display, wid, places, text, seconds=60, prefix=False):
    """A click on `text` where the window draws it, once its place has held
    for half a second (a window that just changed lays its rows out again in
    the next frames); False when it did not show within `seconds`."""
    seen = []

    def settled():
        at = text_place(places, text, prefix=prefix)
        seen.append(at)
        return at if at and len(seen) >= 6 and all(a == at for a in seen[-6:]) else None

    at = poll(settled, seconds)
    if not at:
        return False
    click_at(display, wid, at)
    return True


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


def golden_or_keep(shot, golden, diff, update):
    """ImageMagick's count of the pixels in which `shot` differs from the
    `golden` picture (its text; the difference picture goes to `diff`), for
    a check of pixel-for-pixel equality; with `update` keeps the shot as the
    new golden picture (compressed) instead and answers None."""
    if update:
        subprocess.run(["convert", shot, "-define", "png:compression-level=9", "-define",
                        "png:compression-filter=5", golden], check=True)
        print("     updated %s" % golden)
        return None
    r = subprocess.run(["compare", "-metric", "AE", shot, golden, diff], capture_output=True, text=True)
    return r.stderr.strip().split()[0] if r.stderr.strip() else ""


class _BorrowedX:
    """The X server a check started before it entered a private network
    namespace; the check that started it stops it."""

    def terminate(self):
        pass

    def kill(self):
        pass

    def wait(self, timeout=None):
        return 0


class _PrivateX(subprocess.Popen):
    """A private Xvfb that ends when told to. Xvfb takes SIGTERM on whichever
    of its threads the kernel picks: when its input thread gets it, the flag
    is set but the main thread sleeps on in its event wait until something
    else wakes it, and a server with no clients left is never woken (seen
    under load: a wait() after terminate() that did not end). A server still
    there a moment after terminate() is told again, and killed at the last."""

    def terminate(self):
        self._told = True
        super().terminate()

    def wait(self, timeout=None):
        if not getattr(self, "_told", False) or timeout is not None:
            return super().wait(timeout)
        for _ in range(10):
            try:
                return super().wait(1)
            except subprocess.TimeoutExpired:
                super().terminate()
        self.kill()
        return super().wait()


def _lock_pid(number):
    """The process id in display `number`'s lock file, or None."""
    try:
        with open("/tmp/.X%d-lock" % number) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def start_x(screen="1280x1024x24"):
    """(process, display) of a private Xvfb with one screen of `screen`, or
    (None, None) when there is none.

    The display number is claimed with the X server's own lock file
    (/tmp/.X<n>-lock, which a server started with a number of its own
    takes atomically and honours), skipping numbers whose socket file
    exists. A server left to pick its number (-displayfd) takes no lock and
    only avoids numbers whose abstract socket is taken in its own network
    namespace: started inside a private namespace it would replace the
    socket file of a server outside, and every client that reaches that
    server through the file (players in other namespaces) would meet the
    wrong server from then on.

    The server never resets (-noreset). A server that resets when its last
    client leaves closes every connection still being set up while it does,
    so a client that connects just then is refused: the first program a
    check starts right after start_x's own look at the server, or the next
    run after a run that ended, would meet that (SDL then takes its
    off-screen driver or fails to start). Without resets the pointer stays
    where the last client left it: pointer_home puts it in the middle of
    the screen, where a fresh server has it.

    A check that enters such a namespace starts its server before and hands
    its display in as KESTRALON_OUTER_DISPLAY; start_x inside gives that
    display back."""
    outer = os.environ.get("KESTRALON_OUTER_DISPLAY")
    if outer:
        return _BorrowedX(), outer
    if not shutil.which("Xvfb"):
        return None, None
    for number in range(10, 1000):
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        display = ":%d" % number
        x = _PrivateX(["Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while time.time() < deadline and x.poll() is None:
            # The server that answers must be ours: another check starting
            # a server on the same number at the same time may have won the
            # lock, and its server goes away when that check ends.
            if (os.path.exists("/tmp/.X11-unix/X%d" % number) and _x_answers(display) and
                    _lock_pid(number) == x.pid and x.poll() is None):
                return x, display
            time.sleep(0.05)
        if x.poll() is None:
            x.kill()
            x.wait()
            return None, None
        # Another server holds the number (or its sockets): the next one.
    return None, None


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_xlib = None
# Xlib's default handler ends the process on any error; a window another
# client destroys between our tree query and our property read is an error
# of that kind, so ours ignores errors (the call that met one reports it).
_XErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_x_errors = _XErrorHandler(lambda display, event: 0)


def _libx11():
    global _xlib
    if _xlib is None:
        lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        ul, vp, ip = ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int
        for name, res, args in (
                ("XOpenDisplay", vp, [ctypes.c_char_p]), ("XCloseDisplay", ip, [vp]),
                ("XSetErrorHandler", vp, [_XErrorHandler]), ("XDefaultRootWindow", ul, [vp]),
                ("XInternAtom", ul, [vp, ctypes.c_char_p, ip]), ("XFree", ip, [vp]),
                ("XQueryTree", ip, [vp, ul, ctypes.POINTER(ul), ctypes.POINTER(ul), ctypes.POINTER(ctypes.POINTER(ul)),
                                    ctypes.POINTER(ctypes.c_uint)]),
                ("XGetWindowProperty", ip, [vp, ul, ul, ctypes.c_long, ctypes.c_long, ip, ul, ctypes.POINTER(ul),
                                            ctypes.POINTER(ip), ctypes.POINTER(ul), ctypes.POINTER(ul),
                                            ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]),
                ("XGetWindowAttributes", ip, [vp, ul, ctypes.POINTER(_XWindowAttributes)])):
            getattr(lib, name).restype = res
            getattr(lib, name).argtypes = args
        lib.XSetErrorHandler(_ignore_x_errors)
        _xlib = lib
    return _xlib


def _x_answers(display):
    """Whether an X server answers on `display`."""
    x = _libx11()
    d = x.XOpenDisplay(display.encode())
    if not d:
        return False
    x.XCloseDisplay(d)
    return True


def _x_windows(display):
    """(window id, _NET_WM_PID or None, viewable) of every window on the X
    server, depth first in each parent's stacking order (bottom first), as
    one walk sees them; [] when the server cannot be reached. A window
    that goes away during the walk is left out."""
    x = _libx11()
    d = x.XOpenDisplay(display.encode())
    if not d:
        return []
    out = []
    try:
        pid_atom = x.XInternAtom(d, b"_NET_WM_PID", 1)
        stack = [x.XDefaultRootWindow(d)]
        while stack:
            parent = stack.pop()
            root, up = ctypes.c_ulong(), ctypes.c_ulong()
            children, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if not x.XQueryTree(d, parent, ctypes.byref(root), ctypes.byref(up), ctypes.byref(children),
                                ctypes.byref(n)):
                continue
            kids = [children[i] for i in range(n.value)]
            if children:
                x.XFree(children)
            found = []
            for w in kids:
                pid = None
                if pid_atom:
                    kind, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
                    data = ctypes.POINTER(ctypes.c_ubyte)()
                    if x.XGetWindowProperty(d, w, pid_atom, 0, 1, 0, 6, ctypes.byref(kind), ctypes.byref(fmt),
                                            ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
                        continue  # gone
                    if data:
                        if kind.value == 6 and fmt.value == 32 and count.value == 1:
                            pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0]
                        x.XFree(data)
                attrs = _XWindowAttributes()
                if not x.XGetWindowAttributes(d, w, ctypes.byref(attrs)):
                    continue  # gone
                found.append((w, pid, attrs.map_state == 2))
            # A parent's children, then each child's own windows before the
            # next child's (as xdotool lists them).
            out.extend(found)
            stack.extend(reversed([w for w, _, _ in found]))
    finally:
        x.XCloseDisplay(d)
    return out


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def close_window(display, wid):
    """Asks window `wid` (a number or its decimal text) to close, as a window
    manager's close button does: a WM_PROTOCOLS client message carrying
    WM_DELETE_WINDOW. False when the server cannot be reached."""
    x = _libx11()
    x.XSendEvent.restype = ctypes.c_int
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_XClientMessageEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(display.encode())
    if not d:
        return False
    try:
        event = _XClientMessageEvent()
        event.type = 33  # ClientMessage
        event.window = int(wid)
        event.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        event.l[1] = 0  # CurrentTime
        sent = x.XSendEvent(d, int(wid), 0, 0, ctypes.byref(event)) != 0
        x.XFlush(d)
        return sent
    finally:
        x.XCloseDisplay(d)


def pointer_home(display):
    """Puts the pointer of `display`'s server in the middle of its screen,
    where a freshly started server has it (start_x's servers never reset,
    so a run finds the pointer where the last one's clicks left it). A
    check that runs the program several times on one server calls it before
    each run. False when the server cannot be reached."""
    x = _libx11()
    x.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                               ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
    for name in ("XDefaultScreen", "XSync"):
        getattr(x, name).argtypes = [ctypes.c_void_p] + ([ctypes.c_int] if name == "XSync" else [])
    for name in ("XDisplayWidth", "XDisplayHeight"):
        getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
    d = x.XOpenDisplay(display.encode())
    if not d:
        return False
    try:
        screen = x.XDefaultScreen(d)
        x.XWarpPointer(d, 0, x.XDefaultRootWindow(d), 0, 0, 0, 0, x.XDisplayWidth(d, screen) // 2,
                       x.XDisplayHeight(d, screen) // 2)
        x.XSync(d, 0)
        return True
    finally:
        x.XCloseDisplay(d)


def pointer_at(display):
    """(x, y) of the pointer on `display`'s root window, or None."""
    x = _libx11()
    ul, ip, ui = ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
    x.XQueryPointer.argtypes = [ctypes.c_void_p, ul, ctypes.POINTER(ul), ctypes.POINTER(ul), ctypes.POINTER(ip),
                                ctypes.POINTER(ip), ctypes.POINTER(ip), ctypes.POINTER(ip), ctypes.POINTER(ui)]
    d = x.XOpenDisplay(display.encode())
    if not d:
        return None
    try:
        root, child, mask = ul(), ul(), ui()
        rx, ry, wx, wy = ip(), ip(), ip(), ip()
        if not x.XQueryPointer(d, x.XDefaultRootWindow(d), ctypes.byref(root), ctypes.byref(child),
                               ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(wx), ctypes.byref(wy),
                               ctypes.byref(mask)):
            return None
        return rx.value, ry.value
    finally:
        x.XCloseDisplay(d)


def windows_of(pid, display, visible_only=False):
    """The ids (decimal text, as xdotool prints them) of the windows of
    process `pid` (a number or its text) on `display` by their _NET_WM_PID, in the order xdotool's
    search --pid lists them; with visible_only only viewable ones. Reads
    the server directly: unlike a search that dies on the first X error,
    windows other clients create and destroy meanwhile do not make it miss
    the process's own."""
    pid = int(pid)
    return [str(w) for w, p, viewable in _x_windows(display) if p == pid and (viewable or not visible_only)]


def x_answers(display):
    """Whether an X server answers on `display` now."""
    return _x_answers(display)


def x_window_list(display):
    """The windows on `display` as text, one per line (id, pid, viewable),
    for a failed check's detail."""
    return "\n".join("0x%x pid=%s %s" % (w, p, "viewable" if v else "unmapped") for w, p, v in _x_windows(display))


def _png_header(path, data):
    """(width, height, channels, the IDAT bytes) of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG" % path)
    pos, idat, width, height, channels = 8, [], 0, 0, 0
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
            idat.append(body)
        pos += 12 + length
    return width, height, channels, b"".join(idat)


def _png_rgb_rows(width, height, channels, raw):
    """The rows of (r, g, b) of the PNG's unfiltered bytes: rows written
    unfiltered are sliced as they are, the others unfiltered byte by byte."""
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 2:
            line = bytearray((v + u) & 255 for v, u in zip(line, prev))
        elif f != 0:
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b = prev[i]
                c = prev[i - channels] if i >= channels else 0
                if f == 1:
                    line[i] = (line[i] + a) & 255
                elif f == 3:
                    line[i] = (line[i] + (a + b) // 2) & 255
                elif f == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else (b if pb <= pc else c))) & 255
        rows.append(_rgb_tuples(line, channels))
        prev = line
    return rows


def _rgb_tuples(line, channels):
    if channels == 3:
        it = iter(line)
        return list(zip(it, it, it))
    return list(zip(line[0::4], line[1::4], line[2::4]))


def decode_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG;
    ValueError for anything else. The header is checked here; the pixels are
    decoded by Pillow where it is installed (a picture of a 720-line window
    takes seconds byte by byte in Python), else by the decoder below."""
    with open(path, "rb") as f:
        data = f.read()
    width, height, channels, idat = _png_header(path, data)
    try:
        from PIL import Image
    except ImportError:
        Image = None
    if Image is not None:
        import io
        with Image.open(io.BytesIO(data)) as im:
            if im.size != (width, height) or im.mode not in ("RGB", "RGBA"):
                raise ValueError("%s: 8-bit RGB or RGBA only" % path)
            pixels = im.tobytes()
        stride = width * channels
        return width, height, [_rgb_tuples(pixels[y * stride:(y + 1) * stride], channels) for y in range(height)]
    return width, height, _png_rgb_rows(width, height, channels, zlib.decompress(idat))
