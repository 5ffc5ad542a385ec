#!/usr/bin/env python3
"""The launcher's Mods view in front of the demo, end to end, in the product
flavour on a private X server:

    check_launcher_mods.py EXE ROM DISC GAME KESTMOD

  - "Install .kestmod" with a logging zenity that answers the package
    demo-alt-texture.kestmod (an overlay over TEXTURE.TIM's pixels) says
    "Package installed. Changes apply when you press PLAY.";
  - ticking its feature in the Features tab writes state.toml (read with
    tomllib) with the feature enabled;
  - PLAY commits and starts the demo: frame 300 equals (AE 0) frame 300 of
    the disc built with that picture, started the same way;
  - "Disable all" says "All mod features disabled. Changes apply on PLAY."
    and state.toml holds the feature disabled.

Status 0 when every check holds, 1 otherwise, 77 without an X server.
"""
import os
import sys
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "mods", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "demo"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import check_mod_disc as disc_mods  # noqa: E402
from demo_mods import ae, run, with_x  # noqa: E402
from demo_run import DemoRun, free_port  # noqa: E402
from ktest_util import pointer_home  # noqa: E402

WINDOW = (1100, 880)
PLAY = (970, 818)
# Where the Mods view puts its controls in that window.
INSTALL = (92, 185)
FIRST_FEATURE_BOX = (64, 326)
DISABLE_ALL = (225, 185)


class LauncherThenGame(DemoRun):
    """The program with its launcher first (its script), then the session
    with a debug port."""

    def __init__(self, m, script, trace, disc=None):
        self.work = m.work
        self.data = m.data
        self.port = free_port()
        self.out_path = os.path.join(m.work, "out-%d.txt" % time.monotonic_ns())
        self.args = [m.program, "--launcher", "--windowed", "--renderer", "software", "--bios",
                     os.path.abspath(m.rom), "--disc", os.path.abspath(disc or m.disc), "--data-dir", m.data,
                     "--game", os.path.abspath(m.game), "--debug-port", str(self.port)]
        self.env = dict(os.environ, PSX_DEBUG_SERVER="1", LNG_SCRIPT=script, LNG_TEXT_TRACE=trace, **m.env)
        self.proc = None


def launcher(m, script, tools):
    """A launcher run that ends with its script: (status, drawn texts, output)."""
    trace = os.path.join(m.work, "trace.txt")
    if os.path.exists(trace):
        os.remove(trace)
    env = dict(os.environ, LNG_SCRIPT=script, LNG_TEXT_TRACE=trace, PATH=tools + ":/usr/bin:/bin", **m.env)
    # Each run finds the pointer where a fresh X server has it.
    pointer_home(env["DISPLAY"])
    r = run([m.program, "--launcher", "--windowed", "--renderer", "software", "--bios", os.path.abspath(m.rom), "--disc",
             os.path.abspath(m.disc), "--data-dir", m.data, "--game", os.path.abspath(m.game)], cwd=m.work,
            timeout=120, env=env)
    words = open(trace).read().splitlines() if os.path.exists(trace) else []
    return r.returncode, words, r.stdout + r.stderr


def feature_state(m):
    """The texture feature's enabled flag in the data folder's state.toml, or
    None."""
    path = os.path.join(m.data, "mods", "state.toml")
    if os.path.exists(path):
        with open(path, "rb") as f:
            state = tomllib.load(f)
            for feature in state.get("feature", []):
                if feature.get("package_id") == "demo-alt-texture" and feature.get("id") == "texture":
                    return feature.get("enabled")
    return None


def played(m, size, name, disc=None):
    """Frame 300 of the demo started by PLAY in the launcher."""
    trace = os.path.join(m.work, "play-trace.txt")
    with LauncherThenGame(m, "%s;wait:6;click:%d,%d;wait:120" % (size, *PLAY), trace, disc) as game:
        game.hold()
        game.pause_at(disc_mods.FRAME)
        shot = game.screenshot(name)
        game.quit()
    return shot


def checks(argv, c, work, display):
    m = disc_mods.DiscMods(c, argv[1:], work, display)
    demo_bin = os.path.join(os.path.dirname(os.path.abspath(m.disc)), "demo.bin")
    with open(demo_bin, "rb") as f:
        image = f.read()
    tim_at, tim_size = disc_mods.find_tim(image)
    pixels_at, pixel_bytes = tim_at + 20, tim_size - 20
    stock = b"".join(disc_mods.user(image, k) for k in range(pixels_at // 2048, (pixels_at + pixel_bytes) // 2048 + 1))
    stock = stock[pixels_at % 2048:pixels_at % 2048 + pixel_bytes]
    texels = disc_mods.struct.unpack("<%dH" % (pixel_bytes // 2), stock)
    other = disc_mods.struct.pack("<%dH" % len(texels), *[((t ^ 0x7FFF) or 0x0421) for t in texels])
    alt_bin = os.path.join(work, "alt.bin")
    with open(alt_bin, "wb") as f:
        f.write(disc_mods.with_user_bytes(image, pixels_at, other))
    with open(m.disc) as f:
        sheet = f.read()
    alt_cue = os.path.join(work, "alt.cue")
    with open(alt_cue, "w") as f:
        f.write(sheet.replace('"demo.bin"', '"alt.bin"'))
    size = "size:%dx%d" % WINDOW
    reference = played(m, size, "reference.png", alt_cue)

    # The player switches the feature on: it starts off.
    manifest = disc_mods.overlay_manifest(pixels_at, other, disc_mods.sha256(stock), disc_mods.sha256(image))
    archive = m.package("demo-alt-texture", manifest.replace("default_enabled = true", "default_enabled = false"),
                        {"texture.pix": other})

    # A zenity that logs its arguments and answers the package.
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    log = os.path.join(work, "zenity.log")
    with open(os.path.join(tools, "zenity"), "w") as f:
        f.write("#!/bin/sh\necho \"$*\" >> %s\necho %s\n" % (log, archive))
    os.chmod(os.path.join(tools, "zenity"), 0o755)

    shots = os.path.join(work, "installed.png")
    code, words, out = launcher(m, "%s;view:mods;wait:6;click:%d,%d;wait:6;shot:%s;click:%d,%d;wait:6;quit"
                                % (size, *INSTALL, shots, *FIRST_FEATURE_BOX), tools)
    logged = open(log).read() if os.path.exists(log) else ""
    c("--file-selection" in logged and "Install Mod Package" in logged and "*.kestmod" in logged,
      "the install button opens the picker for *.kestmod", logged)
    c("Package installed. Changes apply when you press PLAY." in words, "the install is reported",
      " | ".join(words[-60:]) + out[-1500:])
    c(feature_state(m) is True, "ticking the feature writes it enabled into state.toml (%s)" % feature_state(m))

    # PLAY commits the selection and the demo shows the other picture.
    shot = played(m, size, "launcher-mod.png")
    c(ae(shot, reference) == 0, "after PLAY, frame %d equals the disc built with the picture" % disc_mods.FRAME)

    code, words, out = launcher(m, "%s;view:mods;wait:6;click:%d,%d;wait:6;quit" % (size, *DISABLE_ALL), tools)
    c("All mod features disabled. Changes apply on PLAY." in words, "Disable all is reported",
      " | ".join(words[-60:]))
    c(feature_state(m) is False, "Disable all writes the feature disabled (%s)" % feature_state(m))


def main(argv):
    return with_x("kestralon_launcher_mods_", lambda c, work, display: checks(argv, c, work, display))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
