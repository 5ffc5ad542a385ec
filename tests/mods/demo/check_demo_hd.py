#!/usr/bin/env python3
"""HD texture packs of both layouts end to end in the product flavour, as a
player meets them:

    check_demo_hd.py EXE ROM DISC GAME KESTMOD BUNDLED

The demo draws TEXTURE.TIM (64 x 64, 15-bit, uploaded to VRAM (320, 0)) on
its cube's faces. Two packages are made here, zipped with `zip`, installed
and switched on with kestmod, each a feature with the psx.hd-textures plugin
and a folder resource `pack` shipped inside the package:

- demo-hd (H layout): pack/<crc>-0.png, crc = zlib.crc32 of the texture's
  halfwords (low byte first);
- demo-hd-d (D layout): pack/replacements/texupload-C16-<xxhsum -H3 of the
  same bytes>-64x64-0-0-64x64.png, pack/texture-pack.toml (game_ids), and
  the resource's texture_game_id kdemo.

In an OpenGL window at 4x internal resolution, frame 300:
- an HD picture that is TEXTURE.TIM scaled 4x (nearest, 5 to 8 bits as the
  renderer converts) gives the window of a run without the package
  (compare -metric AE 0), and the run prints "kestralon: texture pack
  '<folder>': 1 replacements, 0 ambiguous, 0 ignored";
- a 256 x 256 one-pixel checkerboard changes only the cube's faces and shows
  there as black and white pixels side by side; H and D give the same
  pictures;
- with dumping on (D, config.yaml DumpC16Textures) the run leaves
  dumps/texupload-C16-<hash>-64x64-0-0-64x64.png (it is played until the
  file is there, at most to frame 300) that pngcheck accepts and whose RGBA
  (convert) are the texture's colours;
- the D package with an empty pack fails its commit with "No texture pack
  installed";
- a save state with the H package writes a side file beginning "PHDR",
  version 2; loaded with another pack (one more image) the run prints
  "savestate: slot 1 HD texture residency not restored (different pack or
  VRAM); replacements resume on new uploads".

Status 0 when every check holds, 1 otherwise, 77 without an X server or a
tool (zip, xxhsum, pngcheck, convert, compare).
"""
import glob
import os
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "fixtures"))
from demo_mods import ModsFolder, ae, check_main, run, window_shot  # noqa: E402
from demo_run import WAIT_SCALE, RunFailed  # noqa: E402
from ktest_util import poll  # noqa: E402
import make_demo_disc  # noqa: E402

FRAME = 300
SKIP = 77


def texture_words():
    tim = make_demo_disc.texture_tim()
    _, _, _, w, h = struct.unpack_from("<IHHHH", tim, 8)
    return list(struct.unpack_from("<%dH" % (w * h), tim, 20)), w, h


def renderer8(c5):
    """The renderer's 5-to-8-bit rule (accurate blending, its default)."""
    return c5 << 3


def dump8(c5):
    """The dumps' rule: the nearest 8-bit value."""
    return (c5 * 255 + 15) // 31


def scaled_picture(words, w, h, factor, to8=renderer8):
    px = np.zeros((h, w, 4), dtype=np.uint8)
    for i, v in enumerate(words):
        px[i // w, i % w] = (to8(v & 31), to8((v >> 5) & 31), to8((v >> 10) & 31), 255 if v else 0)
    return Image.fromarray(np.repeat(np.repeat(px, factor, axis=0), factor, axis=1), "RGBA")


def checkerboard(size):
    a = (np.indices((size, size)).sum(axis=0) % 2) * 255
    px = np.zeros((size, size, 4), dtype=np.uint8)
    px[..., 0] = px[..., 1] = px[..., 2] = a
    px[..., 3] = 255
    return Image.fromarray(px, "RGBA")


MANIFEST = """format_version = 13
id = "%(id)s"
version = "1.0.0"
name = "%(name)s"
author = "Kestralon tests"
description = "The demo's texture as an HD texture pack."

[[feature]]
id = "hd"
name = "HD texture"
default_enabled = false

[[option]]
feature = "hd"
id = "replacements"
label = "Replace textures"
type = "boolean"
default = "true"

[[option]]
feature = "hd"
id = "dump"
label = "Dump textures"
type = "boolean"
default = "false"

[[resource]]
feature = "hd"
id = "pack"
label = "Texture pack"
format = "directory"
default = "pack"
%(game)s
[[plugin]]
feature = "hd"
id = "psx.hd-textures"

[[target]]
game_id = "kdemo"
"""


class Hd(ModsFolder):
    def __init__(self, c, args, work, display):
        self.exe, self.rom, self.disc, self.game, self.kestmod_path, bundled = args
        ModsFolder.__init__(self, c, self.exe, self.kestmod_path, bundled, work)
        self.env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_OVERLAY_AUTOCOMPILE_OFF": "1",
                    "PSX_INTERNAL_RESOLUTION": "4x"}
        self.words, self.w, self.h = texture_words()
        raw = struct.pack("<%dH" % len(self.words), *self.words)
        self.crc = zlib.crc32(raw)
        with open(os.path.join(work, "texture.bin"), "wb") as f:
            f.write(raw)
        r = run(["xxhsum", "-H3", os.path.join(work, "texture.bin")])
        self.xxh = r.stdout.split("=")[-1].strip().upper() if "=" in r.stdout else r.stdout.split()[0].upper()

    def boot(self, tag, env=None):
        return self.window_frame(tag, FRAME, dict(self.env, **(env or {})))

    def boot_until(self, tag, path):
        """The output of a run played until the file `path` is there (the
        program writes it while playing), at most to frame 300 as boot()
        plays; either way held where it stopped for the window's picture,
        then ended as boot() ends it."""
        with self.window_run(self.env) as demo:
            demo.hold()
            demo.ok("host_pause", on=1, at_frame=FRAME)
            demo.resume()
            poll(lambda: os.path.isfile(path) or demo.proc.poll() is not None or demo.paused(), 120 * WAIT_SCALE)
            if demo.proc.poll() is None:
                demo.hold()
                window_shot(demo, "%s.png" % tag)
            out = demo.output()
            demo.quit()
        return out

    def boot_state(self, tag, op, shot=False):
        """Saves slot 1 at frame 300 after taking the window's picture there
        (op "save"), or loads it as soon as the run is up (op "load": the
        slot holds frame 300's machine, so the frames before it would only
        be drawn to be replaced); either is played one frame at a time until
        done. The status afterwards, the output and the picture (None
        without `shot`)."""
        with self.window_run(self.env) as demo:
            demo.hold()
            at = None
            if op == "save":
                at = FRAME
                demo.pause_at(at)
            picture = window_shot(demo, "%s.png" % tag) if shot else None
            try:
                demo.savestate_step(op, at, message=False)
            except RunFailed as e:
                self.c(False, str(e))
            st = demo.ok("savestate_status")
            out = demo.output()
            demo.quit()
        return st, out, picture

    def package(self, ident, layout, picture, extra=None):
        """Makes, installs and switches on a package; the installed pack folder."""
        staging = os.path.join(self.work, "staging-" + ident)
        shutil.rmtree(staging, ignore_errors=True)
        pack = os.path.join(staging, "pack")
        if layout == "H":
            os.makedirs(pack)
            if picture is not None:
                picture.save(os.path.join(pack, "%x-0.png" % self.crc))
            game = ""
        else:
            os.makedirs(os.path.join(pack, "replacements"))
            if picture is not None:
                picture.save(os.path.join(pack, "replacements",
                                          "texupload-C16-%s-64x64-0-0-64x64.png" % self.xxh))
            with open(os.path.join(pack, "texture-pack.toml"), "w") as f:
                f.write('game_ids = ["kdemo"]\n')
            for name, text in (extra or {}).items():
                with open(os.path.join(pack, name), "w") as f:
                    f.write(text)
            game = 'texture_game_id = "kdemo"\n'
        if layout == "H":
            for name in (extra or {}):  # images of textures the demo never uploads
                checkerboard(8).save(os.path.join(pack, name))
        with open(os.path.join(staging, "manifest.toml"), "w") as f:
            f.write(MANIFEST % {"id": ident, "name": ident, "game": game})
        archive = os.path.join(self.work, ident + ".kestmod")
        if os.path.exists(archive):
            os.remove(archive)
        r = run(["zip", "-r", archive, "manifest.toml", "pack"], cwd=staging)
        self.c(r.returncode == 0, "zip made %s" % ident, r.stdout + r.stderr)
        self.tool("install " + ident, "install", archive)
        return self.tool("enable " + ident, "enable", ident, "hd")

    def remove(self, ident):
        self.tool("disable " + ident, "enable", "--off", ident, "hd")
        self.tool("remove " + ident, "remove", ident, "1.0.0")


def installed_pack(work, ident):
    found = [p for p in glob.glob(os.path.join(work, "**", ident, "**", "pack"), recursive=True)
             if os.path.isdir(p)]
    return found[0] if found else ""


def saved(c, work, st, out):
    """A save state with the H package keeps a PHDR side file."""
    c(st.get("last_ok") == 1 and st.get("last_op") == "save", "save state written (%s)" % st, out[-2000:])
    sides = glob.glob(os.path.join(work, "**", "*.hdres"), recursive=True)
    head = open(sides[0], "rb").read(8) if sides else b""
    c(head[:4] == b"PHDR" and struct.unpack("<I", head[4:8])[0] == 2,
      "the slot's side file begins PHDR, version 2 (%s)" % (sides[0] if sides else "none"))


def checks(argv, c, work, display):
    for tool in ("zip", "xxhsum", "pngcheck", "convert", "compare"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            sys.exit(SKIP)
    m = Hd(c, argv[1:], work, display)
    plain, _ = m.boot("plain")
    same = scaled_picture(m.words, m.w, m.h, 4)
    board = checkerboard(256)
    shots = {}
    for ident, layout in (("demo-hd", "H"), ("demo-hd-d", "D")):
        for what, picture in (("same", same), ("board", board)):
            m.package(ident, layout, picture)
            if (layout, what) == ("H", "same"):
                # This run also saves the state the residency checks below
                # need (a save state with the H package and this picture).
                st, out, shot = m.boot_state("%s-%s" % (ident, what), "save", shot=True)
                saved(c, work, st, out)
            else:
                shot, out = m.boot("%s-%s" % (ident, what))
            folder = installed_pack(work, ident)
            line = "kestralon: texture pack '%s': 1 replacements, 0 ambiguous, 0 ignored\n" % folder
            c(bool(folder) and line in out, "%s (%s): the summary line names the pack" % (ident, layout),
              out[-3000:])
            shots[(layout, what)] = shot
            m.remove(ident)
        a = np.asarray(Image.open(plain).convert("RGB"), dtype=np.int64)
        b = np.asarray(Image.open(shots[(layout, "board")]).convert("RGB"), dtype=np.int64)
        s4 = np.asarray(Image.open(shots[(layout, "same")]).convert("RGB"), dtype=np.int64)
        diff = np.any(a != b, axis=2)
        edges = np.any(a != s4, axis=2)
        c(ae(plain, shots[(layout, "same")]) == 0,
          "%s: the texture at 4x gives the picture without the package (AE 0; %d pixels differ)"
          % (layout, edges.sum()))
        ys, xs = np.nonzero(diff)
        c(len(ys) > 1000, "%s: the checkerboard changes the cube's faces (%d pixels)" % (layout, len(ys)))
        if len(ys):
            box = (ys.min(), ys.max(), xs.min(), xs.max())
            cube = np.zeros_like(diff)
            cube[box[0]:box[1] + 1, box[2]:box[3] + 1] = True
            c(not np.any(diff & ~cube), "%s: nothing changes outside the cube" % layout)
            grey = b[diff]
            dark = np.all(grey < 64, axis=1).sum()
            light = np.all(grey > 191, axis=1).sum()
            neighbours = np.sum(diff[:, 1:] & diff[:, :-1] & (np.abs(b[:, 1:, 0] - b[:, :-1, 0]) > 128))
            c(dark > 100 and light > 100 and neighbours > 100,
              "%s: black and white texels side by side on the faces (%d dark, %d light, %d pairs)"
              % (layout, dark, light, neighbours))
    c(ae(shots[("H", "board")], shots[("D", "board")]) == 0, "H and D give the same picture")

    m.package("demo-hd-d", "D", same, {"config.yaml": "DumpC16Textures: true\n"})
    m.tool("dump on", "set", "demo-hd-d", "hd", "dump", "true")
    dump = os.path.join(installed_pack(work, "demo-hd-d"), "dumps",
                        "texupload-C16-%s-64x64-0-0-64x64.png" % m.xxh)
    out = m.boot_until("dumping", dump)
    c(os.path.isfile(dump), "dumping writes %s" % dump, out[-3000:])
    if os.path.isfile(dump):
        r = run(["pngcheck", "-v", dump])
        c(r.returncode == 0, "pngcheck -v accepts the dump", r.stdout + r.stderr)
        r = subprocess.run(["convert", dump, "rgba:-"], capture_output=True)
        want = bytes(scaled_picture(m.words, m.w, m.h, 1, dump8).tobytes())
        c(r.stdout == want, "the dump's RGBA are the texture's colours")
    m.remove("demo-hd-d")

    # Residency: the save state of the H package's run above; loaded with
    # another pack it is refused and the run says so.
    m.package("demo-hd", "H", same, {"1-0.png": None})
    st, out, _ = m.boot_state("load", "load")
    c(st.get("last_ok") == 1 and st.get("last_op") == "load", "save state loaded (%s)" % st, out[-2000:])
    c("savestate: slot 1 HD texture residency not restored (different pack or VRAM); replacements resume on "
      "new uploads\n" in out, "another pack refuses the residency, and the run says so", out[-3000:])
    m.remove("demo-hd")

    m.package("demo-hd-d", "D", None)
    try:
        _, out = m.boot("empty")
    except RunFailed as e:
        out = str(e)
    c("kestralon: cannot launch with selected mods: No texture pack installed\n" in out,
      "the empty D package fails its commit", out[-3000:])
    m.remove("demo-hd-d")


def main(argv):
    return check_main(argv, 7, __doc__, "kestralon_demo_hd_", checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
