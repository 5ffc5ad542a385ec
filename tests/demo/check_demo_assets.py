#!/usr/bin/python3
"""The demo's movie shown as HD frames and its text translated, end to end in
the product flavour of the program.

    check_demo_assets.py fmv EXE ROM DISC PACKAGE
    check_demo_assets.py xlate EXE ROM DISC GAME TABLES GOLDEN

fmv: PACKAGE is the demo movie's FMV replacement package (a zip made by
make_fmv_package.py). Unzipped into a private folder named by PSX_FMV_HD_DIR,
in a 640 x 480 OpenGL window on a private X server, the window shown while
movie frame 10 is on screen equals the package's frames/000010.png as the
presenter fits it; the six decoder threads run, the fmv_hd debug reply is
JSON (jq) naming the movie and frame; at frame 300, after the movie, the
cube and the demo's text are back. With PSX_FMV_HD_DIR=0 the window shows the game's own
24-bit frame as the presenter shows host pictures.

xlate: GAME is the demo as its own game (demo.toml), TABLES the translation
table tests/demo/translations/demo.toml (tomllib reads it). Beside a copy of
GAME in translations/, with PSX_LANG=fr the program loads the table with its
summary line and frame 300 differs from the golden picture only inside the
glyph cells holding an E (and in each of them); with PSX_LANG=jp translation
is off and frame 300 is the golden picture.

Each check prints one line per fact; the status is 0 when all hold, 1
otherwise, 77 when a tool or the X server is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import tomllib

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from demo_run import DemoRun, RunFailed, decode_png  # noqa: E402
from check_demo import Checks, check_picture, facts, on_private_x, present_shot  # noqa: E402

SKIP = 77
GOLDEN_FRAME = 300
MOVIE_FRAME = 10
# The presenter blanks the last columns of a 24-bit picture (the video
# tuning depth24_trailing_margin, 8 unless the game configuration says).
DEPTH24_TRAILING_MARGIN = 8


def tools_missing(*names):
    for name in names:
        if not shutil.which(name):
            print("SKIP: %s is not installed" % name)
            return True
    return False


def png_array(path):
    w, h, px = decode_png(path)
    return np.array(px, dtype=np.int64).reshape(h, w, 3)


def save_png(array, path):
    Image.fromarray(array.astype(np.uint8), "RGB").save(path)


def ae(a, b):
    """ImageMagick's count of differing pixels."""
    r = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    try:
        return int(float(r.stderr.split()[0]))
    except (IndexError, ValueError):
        raise RunFailed("compare failed: %s %s" % (r.stdout, r.stderr))


def fit(width, height, num, den):
    """The presenter's fit of num:den into the window (integers, centred),
    as (x, top, w, h) with the top counted from the window's top."""
    vw, vh = width, width * den // num
    if vh > height:
        vw, vh = height * num // den, height
    vx, vy = (width - vw) // 2, (height - vh) // 2
    return vx, height - vy - vh, vw, vh


def sample_nearest(src, vw, vh):
    """The present program's nearest sampling of a w x h picture into vw x vh:
    from the first texel's centre at the left (top) edge to the last
    texel's centre at the right (bottom) edge."""
    h, w = src.shape[0], src.shape[1]
    cols = [int(0.5 + (w - 1) * (2 * i + 1) / (2 * vw)) for i in range(vw)]
    rows = [int(0.5 + (h - 1) * (2 * j + 1) / (2 * vh)) for j in range(vh)]
    return src[np.ix_(rows, cols)]


def sample_linear(src, vw, vh):
    """The present program's linear sampling of a w x h picture into vw x vh
    over the same texel-centre span, as Mesa's llvmpipe does it: texel
    coordinates in 1/256 of a texel (rounded), 8-bit weights, each of the
    two interpolations rounded."""
    h, w = src.shape[0], src.shape[1]

    def axis(n, vn):
        t = np.floor((np.arange(vn) + 0.5) * (n - 1) / vn * 256 + 0.5).astype(np.int64)
        i0 = t >> 8
        return i0, np.minimum(i0 + 1, n - 1), t & 255

    x0, x1, fx = axis(w, vw)
    y0, y1, fy = axis(h, vh)
    fx, fy = fx[None, :, None], fy[:, None, None]
    top = (src[np.ix_(y0, x0)] * (256 - fx) + src[np.ix_(y0, x1)] * fx + 128) >> 8
    bottom = (src[np.ix_(y1, x0)] * (256 - fx) + src[np.ix_(y1, x1)] * fx + 128) >> 8
    return (top * (256 - fy) + bottom * fy + 128) >> 8


def window_model(src, width, height, linear=False):
    """The window of a host picture fitted at its own aspect (the game's
    own 24-bit frame sampled nearest, an HD frame linearly), black around."""
    vx, top, vw, vh = fit(width, height, src.shape[1], src.shape[0])
    out = np.zeros((height, width, 3), dtype=np.int64)
    out[top:top + vh, vx:vx + vw] = (sample_linear if linear else sample_nearest)(src, vw, vh)
    return out


def jq_true(c, reply, expression, what):
    path = tempfile.mktemp(suffix=".json")
    with open(path, "w") as f:
        json.dump(reply, f)
    r = subprocess.run(["jq", "-e", expression, path], capture_output=True, text=True)
    os.remove(path)
    return c.check(r.returncode == 0, "%s: jq %s (%s)" % (what, expression, json.dumps(reply)[:300]))


# Sectors the drive delivers in a host frame at most: double speed is 150
# a second, 2.5 a frame at 59.94 Hz. The demo's ring holds 16 delivered
# sectors it has not read yet (more end the movie).
SECTORS_A_FRAME = 3
STR_RING = 16


def frames_before_movie_frame(n, decoded, group):
    """Host frames that surely pass before movie frame n is on screen, with
    `decoded` frames decoded and `group` sectors to a frame's group. Frame
    `decoded` is not decoded yet, so the demo has read fewer than
    (decoded + 1) * group of the stream's sectors; frame n shows when it
    reads group n + 1's first, at least (n - decoded) * group + 2 sectors on,
    of which up to a ring's worth may have come already."""
    coming = (n - decoded) * group + 2 - STR_RING
    return max(0, (coming - 1) // SECTORS_A_FRAME)


def to_movie_frame(run, n, group):
    """Runs to the first host frame at which movie frame n is on screen (and
    stays paused there); the host frame. Stepping a frame at a time costs
    four debug commands each; it goes in strides that end short of the
    first frame n may show at (frames_before_movie_frame) and steps one
    frame at a time only over the last."""
    # Held at once, then paused at an exact frame a little ahead (the hold
    # itself takes effect at the host frame after it).
    run.hold()
    frame = run.frame() + 3
    run.pause_at(frame)
    r = run.report()
    if r["movie_state"] >= 2 or (r["movie_shown"] != 0xFFFFFFFF and r["movie_shown"] >= n):
        raise RunFailed("the movie was past frame %d before the run could be held (%s)" % (n, r))
    for _ in range(1200):
        stride = max(1, frames_before_movie_frame(n, r["movie_frames"], group))
        frame += stride
        run.pause_at(frame)
        r = run.report()
        if stride > 1 and r["movie_shown"] != 0xFFFFFFFF and r["movie_shown"] >= n:
            raise RunFailed("a stride of %d host frames reached movie frame %d (%s): the drive delivered more "
                            "than %d sectors a frame" % (stride, n, r, SECTORS_A_FRAME))
        if r["movie_shown"] == n:
            return frame
        if r["movie_state"] >= 2:
            break
    raise RunFailed("movie frame %d never came (%s)" % (n, run.report()))


def decoder_threads(pid):
    n = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                n += f.read().strip() == "psx-fmv-hd"
        except OSError:
            pass
    return n


# --- fmv --------------------------------------------------------------------------------

def fmv(exe, rom, disc, package):
    if tools_missing("compare", "unzip", "jq"):
        return SKIP
    group = facts(disc)["movie_group"]

    def movie_run(c, display, work, hd_dir, tag):
        env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_FMV_HD_DIR": hd_dir}
        run_dir = os.path.join(work, tag)
        with DemoRun(exe, rom, disc, run_dir, env=env, mode=["--windowed", "--renderer", "opengl"]) as run:
            frame = to_movie_frame(run, MOVIE_FRAME, group)
            # A frame later the same movie frame is still up; the window
            # keeps presenting that picture while paused.
            run.pause_at(frame + 1)
            r = run.report()
            c.check(r["movie_shown"] == MOVIE_FRAME, "%s: movie frame %d on screen at host frame %d" % (
                tag, MOVIE_FRAME, frame + 1))
            source = run.screenshot("movie%d.png" % MOVIE_FRAME)
            shot = present_shot(c, run, "window.png")
            reply = run.ok("fmv_hd")
            threads = decoder_threads(run.proc.pid)
            run.pause_at(GOLDEN_FRAME)
            after = run.screenshot("frame%d.png" % GOLDEN_FRAME)
            rr = run.report()
            check_picture(c, after, rr, "%s: after the movie the cube returns: frame %d" % (tag, GOLDEN_FRAME))
            c.check(rr["movie_state"] == 2 and rr["movie_frames"] == 20, "%s: the movie played to its end (%s)" % (
                tag, {k: rr[k] for k in ("movie_state", "movie_frames", "movie_lba")}))
            run.quit()
        return shot, source, reply, threads

    def body(c, display, work):
        subprocess.run(["unzip", "-q", os.path.abspath(package), "-d", work], check=True)
        hd_dir = os.path.join(work, "fmv_hd")
        shot, _, reply, threads = movie_run(c, display, work, hd_dir, "hd")
        if shot:
            w, h, _ = decode_png(shot)
            c.check((w, h) == (640, 480), "the window is 640 x 480 (%d x %d)" % (w, h))
            hd = png_array(os.path.join(hd_dir, "DEMO", "frames", "%06d.png" % MOVIE_FRAME))
            model = os.path.join(work, "hd_model.png")
            save_png(window_model(hd, w, h, linear=True), model)
            c.check(ae(shot, model) == 0, "the window equals frames/%06d.png through the presenter's fit "
                                          "(compare -metric AE 0)" % MOVIE_FRAME)
        jq_true(c, reply, ".enabled == 1 and .movies == 1 and .hd_frames > 0 and .cur_src == %d" % MOVIE_FRAME,
                "fmv_hd")
        c.check(threads == 6, "six decoder threads named psx-fmv-hd while the movie plays (%d)" % threads)

        shot, source, reply, threads = movie_run(c, display, work, "0", "off")
        if shot:
            w, h, _ = decode_png(shot)
            model = os.path.join(work, "game_model.png")
            picture = png_array(source)
            picture[:, -DEPTH24_TRAILING_MARGIN:] = 0
            save_png(window_model(picture, w, h), model)
            c.check(ae(shot, model) == 0, "PSX_FMV_HD_DIR=0: the window shows the game's own frame %d "
                                          "(compare -metric AE 0)" % MOVIE_FRAME)
        jq_true(c, reply, ".enabled == 0 and .hd_frames == 0", "fmv_hd off")
        c.check(threads == 0, "no decoder threads with PSX_FMV_HD_DIR=0 (%d)" % threads)

    return on_private_x("1280x1024x24", "kestralon_assets_", body)


# --- xlate ------------------------------------------------------------------------------

LINES = ((8, 8, "KESTRALON DEMO"), (8, 20, None), (8, 212, "XA MUSIC"))


def e_cells(report):
    """The 8 x 8 glyph cells holding an E in the picture a report describes
    (the counter shows the pass before)."""
    cells = []
    for x, y, text in LINES:
        text = text or "FRAME %06d" % (report["frame"] - 1)
        cells += [(x + 8 * i, y) for i, ch in enumerate(text) if ch == "E"]
    return cells


def xlate(exe, rom, disc, game, tables, golden):
    if tools_missing("compare", "jq"):
        return SKIP
    c = Checks()
    with open(tables, "rb") as f:
        table = tomllib.load(f)
    c.check(len(table.get("vram_patch", [])) == 1, "%s is TOML (tomllib) with one vram_patch" % os.path.basename(tables))
    work = tempfile.mkdtemp(prefix="kestralon_xlate_")
    try:
        folder = os.path.join(work, "game")
        os.makedirs(os.path.join(folder, "translations"))
        shutil.copyfile(game, os.path.join(folder, "demo.toml"))
        shutil.copyfile(tables, os.path.join(folder, "translations", "demo.toml"))
        translations = os.path.join(folder, "translations")
        for lang in ("fr", "jp"):
            env = {"PSX_LANG": lang, "PSX_OVERLAY_AUTOCOMPILE_OFF": "1",
                   "PSX_OVERLAY_CAPTURES": os.path.join(work, lang + "-captures.json")}
            with DemoRun(exe, rom, disc, os.path.join(work, lang), env=env,
                         extra_args=("--game", os.path.join(folder, "demo.toml"))) as run:
                run.hold()
                run.pause_at(GOLDEN_FRAME)
                shot = run.screenshot("frame%d.png" % GOLDEN_FRAME)
                report = run.report()
                stats = run.ok("xlate")["xlate"]
                patches = run.ok("xlate", sub="vpatch")["xlate"]
                out = run.output()
                run.quit()
            apply = "on" if lang == "fr" else "off"
            line = ("[xlate] loaded 0 entries + 0 glyph-labels + %d vram-patches + 0 msg-inplace from 1 file(s) in %s "
                    "(lang=%s apply=%s)" % (1 if lang == "fr" else 0, translations, lang, apply))
            c.check(line in out, "PSX_LANG=%s: %s" % (lang, line))
            jq_true(c, stats, '.lang == "%s" and .apply == %s' % (lang, "true" if lang == "fr" else "false"),
                    "xlate stats (%s)" % lang)
            if lang == "jp":
                c.check(ae(shot, golden) == 0, "PSX_LANG=jp: frame %d is the golden picture" % GOLDEN_FRAME)
                continue
            jq_true(c, patches, '.patches[0].x == 504 and .patches[0].applied >= 1', "xlate vpatch")
            a, g = png_array(shot), png_array(golden)
            differ = np.any(a != g, axis=2)
            cells = e_cells(report)
            inside = np.zeros_like(differ)
            for x, y in cells:
                inside[y:y + 8, x:x + 8] = True
            c.check(not np.any(differ & ~inside), "PSX_LANG=fr: frame %d differs from the golden picture only inside "
                                                  "the %d cells holding an E (%d pixels outside)" % (
                                                      GOLDEN_FRAME, len(cells), int(np.sum(differ & ~inside))))
            c.check(len(cells) == 3 and all(np.any(differ[y:y + 8, x:x + 8]) for x, y in cells),
                    "every E cell changed: %s" % cells)
    except (RunFailed, subprocess.SubprocessError) as e:
        c.check(False, str(e))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if c.failures else 0


def main(argv):
    cmd, args = (argv[1], argv[2:]) if len(argv) >= 2 else ("", [])
    if cmd == "fmv" and len(args) == 4:
        return fmv(*args)
    if cmd == "xlate" and len(args) == 6:
        return xlate(*args)
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
