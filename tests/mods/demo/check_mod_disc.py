#!/usr/bin/env python3
"""Mods that change what the demo reads from its disc, end to end: a disc
overlay over TEXTURE.TIM's pixels and a legacy package's derived disc
(decoded by xdelta3), each installed with kestmod and played.

    check_mod_disc.py EXE ROM DISC GAME KESTMOD

EXE is the product flavour, ROM the demo's disc loader, DISC demo.cue, GAME
demo.toml, KESTMOD the tool. The test makes "alt.bin": demo.bin with another
picture in TEXTURE.TIM (its sectors rebuilt with their EDC and ECC). Frame
300 of the demo with the overlay, and with the derived disc, equals
(compare -metric AE 0) frame 300 of alt.bin booted plainly. A wrong stock
checksum refuses the start ("Mods could not be applied" with its text in the
run report); from the launcher, PLAY commits first and its failure keeps the
launcher open on the Mods view; a derived disc is built once, reused by its
size (an entry of another size is built again) and refused when its size is
wrong, leaving
nothing in the cache; a patch that decodes past its declared size is stopped
there, and a declared size larger than a CD is refused at install. Status 0 when every check holds, 1 otherwise, 77
without an X server.
"""
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "fixtures"))
from demo_mods import ae, check_main, frame_shot, run  # noqa: E402
from demo_run import RunFailed  # noqa: E402
import mkdisc  # noqa: E402

FRAME = 300
RAW = 2352
# The launcher window's size (its default) and its PLAY button.
LAUNCHER_WINDOW = (1100, 880)
LAUNCHER_PLAY = (970, 818)
XDELTA3 = shutil.which("xdelta3") or "/usr/bin/xdelta3"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def user(image, lba):
    return image[lba * RAW + 24:lba * RAW + 24 + 2048]


def find_tim(image):
    """(user-data offset, size) of TEXTURE.TIM in the root directory."""
    pvd = user(image, 16)
    lba, size = struct.unpack_from("<I", pvd, 158)[0], struct.unpack_from("<I", pvd, 166)[0]
    d = b"".join(user(image, lba + k) for k in range((size + 2047) // 2048))
    off = 0
    while off < len(d):
        n = d[off]
        if n == 0:
            off = (off // 2048 + 1) * 2048
            continue
        name = d[off + 33:off + 33 + d[off + 32]].decode("ascii", "replace").split(";")[0]
        if name == "TEXTURE.TIM":
            return struct.unpack_from("<I", d, off + 2)[0] * 2048, struct.unpack_from("<I", d, off + 10)[0]
        off += n
    raise RunFailed("TEXTURE.TIM is not on the demo disc")


def with_user_bytes(image, offset, data):
    """The image with user bytes [offset, offset + len) replaced, each touched
    sector rebuilt as Mode 2 Form 1 with its EDC and ECC."""
    out = bytearray(image)
    first, last = offset // 2048, (offset + len(data) - 1) // 2048
    for lba in range(first, last + 1):
        block = bytearray(user(out, lba))
        lo = max(offset, lba * 2048)
        hi = min(offset + len(data), (lba + 1) * 2048)
        block[lo - lba * 2048:hi - lba * 2048] = data[lo - offset:hi - offset]
        submode = out[lba * RAW + 18]
        out[lba * RAW:(lba + 1) * RAW] = mkdisc.mode2_form1_sector(lba, bytes(block), submode)
    return bytes(out)


class DiscMods:
    def __init__(self, c, args, work, display):
        self.c = c
        self.exe, self.rom, self.disc, self.game, self.kestmod_path = args
        self.work = work
        self.env = {"DISPLAY": display, "SDL_AUDIODRIVER": "dummy", "PSX_OVERLAY_AUTOCOMPILE_OFF": "1",
                    "KESTRALON_XDELTA3": XDELTA3}
        self.program = os.path.join(work, "kestralon")
        os.symlink(os.path.abspath(self.exe), self.program)
        self.data = os.path.join(work, "data")
        self.mods = os.path.join(work, "mods")

    def kestmod(self, *args):
        return run([self.kestmod_path, "--mods", self.mods, "--data-dir", self.data, *args])

    def tool(self, what, *args):
        r = self.kestmod(*args)
        self.c(r.returncode == 0, "kestmod %s" % what, r.stdout + r.stderr)
        return r

    def boot(self, tag, disc=None):
        return frame_shot(self.program, self.rom, disc or self.disc, self.work, self.env,
                          ("--game", os.path.abspath(self.game)), FRAME, tag)

    def headless(self):
        r = run([self.program, "--headless", "--no-launcher", "--bios", os.path.abspath(self.rom), "--disc",
                 os.path.abspath(self.disc), "--data-dir", self.data, "--game", os.path.abspath(self.game)],
                cwd=self.work, timeout=120,
                env=dict(os.environ, PSX_EXIT_AFTER_FRAMES="60", KESTRALON_XDELTA3=XDELTA3))
        return r.returncode, r.stdout + r.stderr

    def report_refusal(self):
        """The start refusal the last run left in its run report."""
        with open(os.path.join(self.work, "psx_last_run_report.json")) as f:
            return json.load(f).get("start_refused") or {}

    def launcher_play(self):
        """PLAY in the launcher (its script): (status, the texts the launcher
        drew in order, output)."""
        trace = os.path.join(self.work, "launcher-trace.txt")
        script = "size:%dx%d;wait:6;click:%d,%d;wait:30" % (LAUNCHER_WINDOW + LAUNCHER_PLAY)
        r = run([self.program, "--launcher", "--windowed", "--renderer", "software", "--bios",
                 os.path.abspath(self.rom), "--disc", os.path.abspath(self.disc), "--data-dir", self.data,
                 "--game", os.path.abspath(self.game)], cwd=self.work, timeout=120,
                env=dict(os.environ, LNG_SCRIPT=script, LNG_TEXT_TRACE=trace, **self.env))
        words = open(trace).read().splitlines() if os.path.exists(trace) else []
        return r.returncode, words, r.stdout + r.stderr

    def package(self, name, manifest, files):
        folder = os.path.join(self.work, name + ".d")
        os.makedirs(folder)
        with open(os.path.join(folder, "manifest.toml"), "w") as f:
            f.write(manifest)
        for file_name, data in files.items():
            with open(os.path.join(folder, file_name), "wb") as f:
                f.write(data)
        archive = os.path.join(self.work, name + ".kestmod")
        subprocess.run(["zip", "-q", "-r", archive, "."], cwd=folder, check=True)
        return archive


def overlay_manifest(offset, payload, expected, disc_sha):
    return ('format_version = 13\nid = "demo-alt-texture"\nversion = "1.0.0"\nname = "Another demo texture"\n'
            '[[feature]]\nid = "texture"\nname = "Texture"\ndefault_enabled = true\n'
            '[[overlay]]\nfeature = "texture"\ntarget = "disc_user"\noffset = %d\nfile = "texture.pix"\n'
            'sha256 = "%s"\nexpected_sha256 = "%s"\n'
            '[[target]]\ngame_id = "kdemo"\ndisc_sha256 = "%s"\n' % (offset, sha256(payload), expected, disc_sha))


def derived_manifest(patch, output_size, output_sha, disc_sha):
    return ('format_version = 13\nid = "demo-alt-disc"\nversion = "1.0.0"\nname = "Another demo disc"\n'
            '[[derived_disc]]\npatch = "alt.vcdiff"\npatch_sha256 = "%s"\noutput_size = %d\noutput_sha256 = "%s"\n'
            '[[target]]\ngame_id = "kdemo"\ndisc_sha256 = "%s"\n' % (sha256(patch), output_size, output_sha, disc_sha))


def checks(argv, c, work, display):
    m = DiscMods(c, argv[1:], work, display)
    demo_bin = os.path.join(os.path.dirname(os.path.abspath(m.disc)), "demo.bin")
    with open(demo_bin, "rb") as f:
        image = f.read()
    disc_sha = sha256(image)
    tim_at, tim_size = find_tim(image)
    pixels_at, pixel_bytes = tim_at + 20, tim_size - 20
    stock = b"".join(user(image, k) for k in range(pixels_at // 2048, (pixels_at + pixel_bytes) // 2048 + 1))
    stock = stock[pixels_at % 2048:pixels_at % 2048 + pixel_bytes]
    # Another picture: every texel's colour turned around (never 0).
    texels = struct.unpack("<%dH" % (pixel_bytes // 2), stock)
    other = struct.pack("<%dH" % len(texels), *[((t ^ 0x7FFF) or 0x0421) for t in texels])
    alt = with_user_bytes(image, pixels_at, other)
    alt_bin = os.path.join(work, "alt.bin")
    with open(alt_bin, "wb") as f:
        f.write(alt)
    with open(m.disc) as f:
        sheet = f.read()
    alt_cue = os.path.join(work, "alt.cue")
    with open(alt_cue, "w") as f:
        f.write(sheet.replace('"demo.bin"', '"alt.bin"'))
    reference, _ = m.boot("reference", alt_cue)

    # The overlay.
    archive = m.package("demo-alt-texture", overlay_manifest(pixels_at, other, sha256(stock), disc_sha),
                        {"texture.pix": other})
    m.tool("install the overlay", "install", archive)
    m.tool("enable the overlay", "enable", "demo-alt-texture", "texture")
    shot, out = m.boot("overlay")
    c(ae(shot, reference) == 0, "overlay: frame %d equals the disc built with the picture" % FRAME, out[-2000:])

    m.tool("disable the overlay", "enable", "--off", "demo-alt-texture", "texture")
    m.tool("remove the overlay", "remove", "demo-alt-texture", "1.0.0")
    wrong = m.package("demo-alt-texture-wrong", overlay_manifest(pixels_at, other, sha256(other), disc_sha),
                      {"texture.pix": other})
    m.tool("install the wrong overlay", "install", wrong)
    m.tool("enable the wrong overlay", "enable", "demo-alt-texture", "texture")
    code, out = m.headless()
    c(code != 0 and "kestralon: cannot launch with selected mods: demo-alt-texture/texture: stock overlay range "
      "checksum failed" in out, "a wrong stock checksum refuses the start", out[-2000:])
    refused = m.report_refusal()
    c(refused.get("kind") == "mods" and refused.get("title") == "Mods could not be applied" and
      refused.get("message") == "The game cannot start with the selected mods.\n\n"
                                "demo-alt-texture/texture: stock overlay range checksum failed",
      "the run report keeps the refusal \"Mods could not be applied\" and its text (%s)" % refused)
    # From the launcher, PLAY commits first: the failure keeps the launcher
    # open on its Mods view and the game never starts.
    code, words, out = m.launcher_play()
    after = words[words.index("PLAY") + 1:] if "PLAY" in words else []
    c(code == 0 and "kestralon: launcher closed; exiting." in out and "start refused" not in out,
      "PLAY with the wrong overlay does not start the game (status %s)" % code, out[-2000:])
    c("Installed packages" in after, "PLAY opens the Mods view", " | ".join(words))
    m.tool("disable the wrong overlay", "enable", "--off", "demo-alt-texture", "texture")
    m.tool("remove the wrong overlay", "remove", "demo-alt-texture", "1.0.0")

    # The derived disc.
    patch_path = os.path.join(work, "alt.vcdiff")
    subprocess.run([XDELTA3, "-e", "-f", "-s", demo_bin, alt_bin, patch_path], check=True)
    with open(patch_path, "rb") as f:
        patch = f.read()
    archive = m.package("demo-alt-disc", derived_manifest(patch, len(alt), sha256(alt), disc_sha),
                        {"alt.vcdiff": patch})
    m.tool("install the derived disc", "install", archive)
    m.tool("enable the derived disc", "enable", "demo-alt-disc")
    cache = os.path.join(m.mods, "cache")
    shot, out = m.boot("derived")
    c("kestralon: building derived disc for demo-alt-disc...\n" in out, "the derived disc is built", out[-2000:])
    entries = sorted(os.listdir(cache)) if os.path.isdir(cache) else []
    c(len(entries) == 1 and entries[0].endswith(".bin"), "one cache entry: %s" % entries)
    entry = os.path.join(cache, entries[0]) if entries else ""
    c(("kestralon: cached derived disc %s\n" % entry) in out, "its cache entry is named", out[-2000:])
    if entry:
        with open(entry, "rb") as f:
            c(sha256(f.read()) == sha256(alt), "the cache entry equals alt.bin (sha256)")
    c(ae(shot, reference) == 0, "derived disc: frame %d equals the disc built with the picture" % FRAME)
    shot, out = m.boot("derived-again")
    c("building derived disc" not in out, "the second run uses the cache", out[-2000:])
    if entry:
        with open(entry, "r+b") as f:
            f.truncate(len(alt) - 1)
    shot, out = m.boot("derived-short")
    c("kestralon: building derived disc for demo-alt-disc...\n" in out, "an entry one byte short is built again",
      out[-2000:])
    c(ae(shot, reference) == 0, "the rebuilt disc plays the same frame")

    shutil.rmtree(cache, ignore_errors=True)
    bad = m.package("demo-alt-disc-size", derived_manifest(patch, len(alt) + 1, sha256(alt), disc_sha)
                    .replace('version = "1.0.0"', 'version = "1.0.1"'), {"alt.vcdiff": patch})
    m.tool("install the wrong size", "install", bad)
    code, out = m.headless()
    c(code != 0 and "demo-alt-disc: derived disc has the wrong output size" in out,
      "a wrong output size refuses the start", out[-2000:])
    c(not os.path.isdir(cache) or os.listdir(cache) == [], "nothing is left in cache/")

    # A patch of a few KiB that decodes to 64 MiB while declaring the size of
    # alt.bin installs (its size is a disc's), but the decoder is stopped at
    # the first byte past that size: the start is refused with the reason and
    # nothing is left in the cache.
    zeros = os.path.join(work, "zeros.bin")
    with open(zeros, "wb") as f:
        f.truncate(64 << 20)
    bomb_path = os.path.join(work, "bomb.vcdiff")
    subprocess.run([XDELTA3, "-e", "-f", "-s", demo_bin, zeros, bomb_path], check=True)
    os.remove(zeros)
    with open(bomb_path, "rb") as f:
        bomb_patch = f.read()
    bomb = m.package("demo-alt-disc-bomb", derived_manifest(bomb_patch, len(alt), sha256(alt), disc_sha)
                     .replace('version = "1.0.0"', 'version = "1.0.2"'), {"alt.vcdiff": bomb_patch})
    m.tool("install a patch that decodes past its size (%d bytes)" % os.path.getsize(bomb), "install", bomb)
    code, out = m.headless()
    c(code != 0 and ("demo-alt-disc: derived disc grows past its declared output_size of %d bytes; decoding "
                     "stopped" % len(alt)) in out, "the decoder is stopped at the declared size", out[-2000:])
    c(not os.path.isdir(cache) or os.listdir(cache) == [], "nothing is left in cache/ (%s)" %
      (os.listdir(cache) if os.path.isdir(cache) else []))
    # A declared size no CD can hold is refused at install.
    too_big = m.package("demo-alt-disc-too-big", derived_manifest(patch, 450000 * 2352 + 1, sha256(alt), disc_sha)
                        .replace('version = "1.0.0"', 'version = "1.0.3"'), {"alt.vcdiff": patch})
    r = m.kestmod("install", too_big)
    c(r.returncode != 0 and "derived_disc output_size is larger than a CD can hold (1058400000 bytes)" in
      r.stdout + r.stderr, "kestmod install refuses a derived disc larger than a CD", r.stdout + r.stderr)


def main(argv):
    return check_main(argv, 6, __doc__, "kestralon_mod_disc_", checks)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
